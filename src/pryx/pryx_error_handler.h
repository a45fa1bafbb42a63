#pragma once
// The toolbar's error reporter: in a served request every PHP error and exception that the core's
// error hook passes on goes to the daemon at once as PRYX_ERROR. It runs inside the engine's
// error processing and calls no PHP code.
namespace NorvPHP {
class PhpException;
}

class PryxRequest;

namespace Pryx {

class ErrorHandler {
public:
    explicit ErrorHandler(const PryxRequest& request) : request_(request) {}

    // Registers the callbacks that the settings ask for; false without process globals.
    bool rinit(int type, int module_number);
    void rshutdown(int, int) {}

    void reportPhpError(int type, const char* file, unsigned int line, const char* message) const;
    void reportPhpException(const NorvPHP::PhpException& exception) const;

    // 1 notices, 2 warnings and deprecations, 3 everything else.
    static int severity(int type);

private:
    const PryxRequest& request_;
};

}  // namespace Pryx
