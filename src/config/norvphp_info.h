#pragma once
// pallixinfo(): the extension's versions and settings, the process's CONF ID, and a check of the
// connection to the daemon (ping, negotiated API version, the daemon's UUID and CONF ID, the
// averaged round-trip time), printed as a phpinfo()-style table, returned as an array, or both.
#include <cstdint>
#include <string>
#include <string_view>

#include "YTime.h"
#include "core/norvphp_hook.h"
#include "engine/php_engine.h"

namespace pallix::transport {
class Client;
}

namespace Pallix {

class Info {
public:
    enum Flag : zend_long {
        PING = 0,     // no output, only the connection check
        PRINT = 1,    // print the table
        ARRAY = 2,    // return an array
        NO_PING = 4,  // leave the connection check out
    };

    // Registers the function and the four PALLIX_INFO_* constants.
    static bool minit(int module_number);

    static void exec(zend_long flags, zval* return_value);
    static void info(zend_long flags, zval* return_value);
    static void connection(zend_long flags, zval* return_value);
    static void write(std::string_view text);
    static bool info_as_text();

    // One connection check over the process transport client; failures raise YException.
    class Connector {
    public:
        explicit Connector(pallix::transport::Client& client) : client_(client) {}
        void ping();
        void get_uuid();
        void get_conf_id();

        const std::string& uuid() const { return uuid_; }
        uint32_t conf_id() const { return conf_id_; }
        uint32_t api_version() const { return api_version_; }
        YTime::Timestamp rtt() const { return rtt_; }

    private:
        template <typename Response, typename Call>
        Response timed_call(const char* failure, Call call);

        pallix::transport::Client& client_;
        std::string uuid_;
        uint32_t conf_id_ = 0;
        uint32_t api_version_ = 0;
        YTime::Timestamp rtt_;
    };
};

// pallixinfo() lives per process: registered at every module start-up.
class InfoHook : public NorvPHP::Hook {
public:
    explicit InfoHook(NorvPHP::Globals&) {}
    bool minit(int /*type*/, int module_number) override { return Info::minit(module_number); }
};

}  // namespace Pallix
