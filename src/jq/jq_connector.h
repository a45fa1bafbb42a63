#pragma once
// The job-queue client's connectors: the module start-up of its PHP classes and the per-process
// map of connectors by daemon endpoint. The classes and the connectors themselves come with the
// job-queue client.
#include <map>
#include <memory>
#include <string>

namespace NorvPHP {
class Globals;
}

namespace NorvPHP::JQ {

class Connector {
public:
    // Registers the job-queue PHP classes; false fails MINIT.
    static bool minit(int type, int module_number);
    static void mshutdown(int type, int module_number);
};

class ConnectorHandler {
public:
    explicit ConnectorHandler(Globals& globals) : globals_(globals) {}
    // Connectors live until the process globals are destroyed.
    ~ConnectorHandler() = default;
    ConnectorHandler(const ConnectorHandler&) = delete;
    ConnectorHandler& operator=(const ConnectorHandler&) = delete;

private:
    [[maybe_unused]] Globals& globals_;
    std::map<std::string, std::shared_ptr<Connector>> connectors_;
};

}  // namespace NorvPHP::JQ
