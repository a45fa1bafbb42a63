#pragma once
// Lets features see what the SAPI does with the response: headers as they are set, the moment
// they are sent, every write and every flush. Four sapi_module entries are replaced at MINIT,
// chained to what was there and put back at MSHUTDOWN.
#include <functional>
#include <vector>

#include "core/norvphp_hook.h"
#include "engine/php_engine.h"

namespace NorvPHP {

class Globals;

class SapiHandler : public Hook, public HookInstance<SapiHandler> {
public:
    using HeaderCallback = std::function<void(sapi_header_struct*, sapi_header_op_enum, sapi_headers_struct*)>;
    using SendHeadersCallback = std::function<void(sapi_headers_struct*)>;
    using WriteCallback = std::function<void(const char*, unsigned long)>;
    using WriteEndCallback = std::function<void()>;
    using FlushCallback = std::function<void(void*)>;

    explicit SapiHandler(Globals& globals);
    ~SapiHandler() override;

    bool minit(int type, int module_number) override;
    void mshutdown(int type, int module_number) override;
    bool activate() override;
    void deactivate() override;

    void onSapiHeader(HeaderCallback callback);
    void onSapiSendHeaders(SendHeadersCallback callback);
    void onSapiWrite(WriteCallback callback);
    void onSapiWriteEnd(WriteEndCallback callback);
    void onSapiFlush(FlushCallback callback);

    static size_t ub_write(const char* str, size_t length);
    static int header_handler(sapi_header_struct* header, sapi_header_op_enum op, sapi_headers_struct* headers);
    static int send_headers(sapi_headers_struct* headers);
    static void flush(void* server_context);

private:
    void clear();

    Globals& globals_;
    std::vector<HeaderCallback> header_callbacks_;
    std::vector<SendHeadersCallback> send_headers_callbacks_;
    std::vector<WriteCallback> write_callbacks_;
    std::vector<WriteEndCallback> write_end_callbacks_;
    std::vector<FlushCallback> flush_callbacks_;
};

}  // namespace NorvPHP
