/*
 * Puts its own functions in front of four SAPI entries, so that registered callbacks see the
 * response on its way out. A replacement looks up the live handler, runs the matching callback
 * list through dispatch(), then calls the function that held the entry before and passes on its
 * result. The saved functions are kept at file level, not in the handler, so the chain to the SAPI
 * still works when instance() gives null. The callback lists are emptied at both ends of a
 * request, so callbacks have to be registered again after activate().
 */
#include "hooks/norvphp_sapi_handler.h"

#include <utility>

#include "YLogger.h"
#include "hooks/norvphp_callbacks.h"
#include "engine/norvphp_firewall.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"

namespace NorvPHP {

namespace {

// One replaced entry of sapi_module: what it held before, and whether it was replaced.
template <typename Function>
struct Replaced {
    Function previous = nullptr;
    bool replaced = false;

    void install(Function& entry, Function replacement, const char* name) {
        // A second install would save the replacement itself as previous, and the replacement
        // would then call itself without end.
        if (replaced)
            return;
        previous = entry;
        entry = replacement;
        replaced = true;
        YLOG(YLogger::TRACE, "sapi_module.{} {} -> {}", name, reinterpret_cast<void*>(previous),
             reinterpret_cast<void*>(replacement));
    }
    // The flag stays set: an entry is replaced at most once per process.
    void restore(Function& entry, const char* name) const {
        // An entry that was left alone has a null previous, which must not be written into
        // sapi_module.
        if (!replaced)
            return;
        YLOG(YLogger::TRACE, "sapi_module.{} {} -> {}", name, reinterpret_cast<void*>(entry),
             reinterpret_cast<void*>(previous));
        entry = previous;
    }
};

Replaced<decltype(sapi_module.header_handler)> g_header_handler;
Replaced<decltype(sapi_module.send_headers)> g_send_headers;
Replaced<decltype(sapi_module.ub_write)> g_ub_write;
Replaced<decltype(sapi_module.flush)> g_flush;

constexpr const char* kHook = "SAPI hook";

// The callbacks run behind the firewall; the SAPI's own function runs outside it, since it may
// end the request (an aborted connection).
template <typename List, typename... Args>
void dispatch(const List& callbacks, Args... args) {
    if (!callbacks.empty())
        firewall(kHook, [&] { run_callbacks(kHook, callbacks, args...); });
}

}  // namespace

SapiHandler::SapiHandler(Globals& globals) : globals_(globals) {}

SapiHandler::~SapiHandler() = default;

bool SapiHandler::minit(int, int) {
    g_header_handler.install(sapi_module.header_handler, header_handler, "header_handler");
    g_send_headers.install(sapi_module.send_headers, send_headers, "send_headers");
    // ub_write and flush are hooked only where the SAPI supplies them, so an absent entry stays
    // null for the engine. The two header entries can be hooked even when null, since their
    // replacements have a default answer.
    if (sapi_module.ub_write != nullptr)
        g_ub_write.install(sapi_module.ub_write, ub_write, "ub_write");
    if (sapi_module.flush != nullptr)
        g_flush.install(sapi_module.flush, flush, "flush");
    return true;
}

void SapiHandler::mshutdown(int, int) {
    g_flush.restore(sapi_module.flush, "flush");
    g_ub_write.restore(sapi_module.ub_write, "ub_write");
    g_send_headers.restore(sapi_module.send_headers, "send_headers");
    g_header_handler.restore(sapi_module.header_handler, "header_handler");
}

void SapiHandler::clear() {
    header_callbacks_.clear();
    send_headers_callbacks_.clear();
    write_callbacks_.clear();
    write_end_callbacks_.clear();
    flush_callbacks_.clear();
}

bool SapiHandler::activate() {
    // Clearing here as well as in deactivate() gives the request empty lists even if the last one
    // never reached its deactivate().
    clear();
    return true;
}

void SapiHandler::deactivate() { clear(); }

void SapiHandler::onSapiHeader(HeaderCallback callback) { header_callbacks_.push_back(std::move(callback)); }

void SapiHandler::onSapiSendHeaders(SendHeadersCallback callback) {
    send_headers_callbacks_.push_back(std::move(callback));
}

void SapiHandler::onSapiWrite(WriteCallback callback) { write_callbacks_.push_back(std::move(callback)); }

void SapiHandler::onSapiWriteEnd(WriteEndCallback callback) { write_end_callbacks_.push_back(std::move(callback)); }

void SapiHandler::onSapiFlush(FlushCallback callback) { flush_callbacks_.push_back(std::move(callback)); }

size_t SapiHandler::ub_write(const char* str, size_t length) {
    SapiHandler* handler = instance();
    const unsigned long written_length = length;
    // Write callbacks run before the bytes go out, write-end callbacks once the SAPI's function
    // has returned. If that function ends the request instead of returning, the write-end
    // callbacks do not run.
    if (handler != nullptr)
        dispatch(handler->write_callbacks_, str, written_length);
    const size_t result = g_ub_write.replaced && g_ub_write.previous ? g_ub_write.previous(str, length) : 0;
    if (handler != nullptr)
        dispatch(handler->write_end_callbacks_);
    return result;
}

int SapiHandler::header_handler(sapi_header_struct* header, sapi_header_op_enum op, sapi_headers_struct* headers) {
    if (SapiHandler* handler = instance())
        dispatch(handler->header_callbacks_, header, op, headers);
    // SAPI_HEADER_ADD makes PHP add the header to its list, just as it does for a SAPI that has no
    // header_handler.
    return g_header_handler.previous ? g_header_handler.previous(header, op, headers) : SAPI_HEADER_ADD;
}

int SapiHandler::send_headers(sapi_headers_struct* headers) {
    if (SapiHandler* handler = instance())
        dispatch(handler->send_headers_callbacks_, headers);
    // SAPI_HEADER_DO_SEND leaves PHP to send the headers one by one, which is also what it does
    // when send_headers is null.
    return g_send_headers.previous ? g_send_headers.previous(headers) : SAPI_HEADER_DO_SEND;
}

void SapiHandler::flush(void* server_context) {
    // With a null context the call is dropped whole: neither the callbacks nor the SAPI's own
    // flush run.
    if (server_context == nullptr)
        return;
    if (SapiHandler* handler = instance())
        dispatch(handler->flush_callbacks_, server_context);
    if (g_flush.previous)
        g_flush.previous(server_context);
}

}  // namespace NorvPHP
