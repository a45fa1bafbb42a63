#pragma once
// The features of a request (developer toolbar, code tracing, monitoring) behind one interface,
// and the one list that says which features exist and in which order they run.
#include <memory>
#include <span>
#include <string_view>

#include "engine/php_engine.h"

namespace NorvPHP {

class Request;

// A feature's request object. The request runs activate and rinit in the list's order, rshutdown
// and deactivate in the reverse order. rinit, rshutdown and deactivate also run when activate()
// did not (HEAD and OPTIONS requests, a failed activation of this or an earlier feature) or when
// RequestStart failed (then rinit does not run either): activated() tells whether it ran and
// succeeded, and a feature releases in deactivate only what its activate took.
//
// Lifetime: the request object, and with it every feature, is destroyed at the extension's
// deactivate, after the engine has destroyed the request's symbol tables and objects. Engine
// values a feature holds (zvals, strings, arrays, objects) must be released by rshutdown.
class Feature {
public:
    virtual ~Feature() = default;

    virtual bool activate() { return true; }
    virtual bool rinit(int /*type*/, int /*module_number*/) { return true; }
    virtual void rshutdown(int /*type*/, int /*module_number*/) {}
    virtual void deactivate() {}

    bool activated() const { return activated_; }

private:
    friend class Request;
    bool activated_ = false;
};

// One kind of feature: its switch, its process phases and the factory of its request object.
struct FeatureType {
    std::string_view name;
    // Read when a request is built: a feature that is off gets no request object.
    bool (*enabled)();
    // Module start-up where tracing is on (takes resource slots); false fails MINIT.
    bool (*minit)(int type, int module_number);
    void (*mshutdown)(int type, int module_number);
    // The feature's PHP functions and classes, at every module start-up (also where tracing is
    // off); false fails MINIT.
    bool (*register_php)(int type, int module_number);
    std::unique_ptr<Feature> (*create)(Request& request);
};

// A FeatureType for class T, which provides enabled(), minit(), mshutdown(),
// register_php() and a constructor from the request.
template <typename T>
constexpr FeatureType feature_type(std::string_view name) {
    return {name,       &T::enabled, &T::minit, &T::mshutdown, &T::register_php,
            [](Request& request) -> std::unique_ptr<Feature> { return std::make_unique<T>(request); }};
}

// The features in the order of construction, activation, RINIT and module start-up: developer
// toolbar, code tracing, monitoring.
std::span<const FeatureType> feature_types();

// Every feature's PHP functions and classes, in the list's order; stops at the first false.
bool features_register_php(int type, int module_number);

// Registers a feature's PHP functions (the ext_functions of its generated arginfo).
bool register_functions(const zend_function_entry* functions, int type);

}  // namespace NorvPHP
