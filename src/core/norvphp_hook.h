#pragma once
// What the process globals carry out at every engine phase besides the request: the engine hooks
// (errors, the SAPI, execution) and what lives once per process (the status function, the
// sensitive-value class, the job-queue connectors), behind one interface, and the two lists that
// say which exist and in which order they run.
#include <memory>
#include <span>
#include <string_view>

namespace NorvPHP {

class Globals;

// Module phases run in the list's order at MINIT, in the reverse order at MSHUTDOWN; a hook
// registers its PHP functions and classes in its minit. The request phases run only where
// tracing is on: activate and rinit in the list's order, before the request's own; rshutdown in
// the reverse order before the request's (a hook ends what it still has open while the features
// listen); deactivate in the reverse order after the request's.
class Hook {
public:
    virtual ~Hook() = default;

    // false fails MINIT.
    virtual bool minit(int /*type*/, int /*module_number*/) { return true; }
    virtual void mshutdown(int /*type*/, int /*module_number*/) {}
    // false leaves the request untraced.
    virtual bool activate() { return true; }
    virtual bool rinit(int /*type*/, int /*module_number*/) { return true; }
    virtual void rshutdown(int /*type*/, int /*module_number*/) {}
    virtual void deactivate() {}
};

// One kind of hook: its name and the factory of its one object, which the process globals own.
struct HookType {
    std::string_view name;
    std::unique_ptr<Hook> (*create)(Globals& globals);
};

// A HookType for class T, constructed from the process globals.
template <typename T>
constexpr HookType hook_type(std::string_view name) {
    return {name, [](Globals& globals) -> std::unique_ptr<Hook> { return std::make_unique<T>(globals); }};
}

// What lives per process: started at every module start-up, whatever the SAPI and switches,
// before the engine hooks; no request phases.
std::span<const HookType> process_hook_types();
// The engine hooks: started where tracing is on; their request phases run around the request's.
std::span<const HookType> engine_hook_types();

// The one live object of hook class T (T derives from HookInstance<T>), for the engine callbacks
// and features that reach it: set while the object lives, null before and after.
template <typename T>
class HookInstance {
public:
    static T* instance() { return static_cast<T*>(live_); }

protected:
    HookInstance() { live_ = this; }
    ~HookInstance() { live_ = nullptr; }
    HookInstance(const HookInstance&) = delete;
    HookInstance& operator=(const HookInstance&) = delete;

private:
    static inline HookInstance* live_ = nullptr;
};

}  // namespace NorvPHP
