#pragma once
// A user function that a plugin traces: its enter and leave callables (as toolbar callbacks,
// owned here; the request's maps hold weak references), the wrapper it is bound to, and one
// storage array per traced call in progress, reported as PRYX_STORAGE when the call ends.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/php_engine.h"
#include "pryx/pryx_request.h"

class PryxPlugin;

class PryxTracedFunction {
public:
    PryxTracedFunction(PryxPlugin& plugin, std::string name) : plugin_(plugin), name_(std::move(name)) {}
    ~PryxTracedFunction();
    PryxTracedFunction(const PryxTracedFunction&) = delete;
    PryxTracedFunction& operator=(const PryxTracedFunction&) = delete;

    PryxPlugin& plugin() const { return plugin_; }
    const std::string& name() const { return name_; }
    void addCallback(std::shared_ptr<PryxCallback> callback) { callbacks_.push_back(std::move(callback)); }
    void setFunction(const std::shared_ptr<PryxFunction>& function);
    bool bound() const { return function_ != nullptr; }
    // The innermost storage level (a PHP reference to an array); null when none.
    zval* storage() const { return storage_.empty() ? nullptr : const_cast<zval*>(&storage_.back()); }
    void pushStorage();
    void popStorage();
    // PRYX_STORAGE of the innermost level.
    void reportStorage() const;

private:
    PryxPlugin& plugin_;
    std::string name_;
    std::shared_ptr<PryxFunction> function_;
    std::vector<std::shared_ptr<PryxCallback>> callbacks_;
    std::deque<zval> storage_;
};

// One enter or leave callable of a traced function.
class PryxPhpCallback : public PryxCallback {
public:
    PryxPhpCallback(PryxTracedFunction& traced, zval* callable);
    ~PryxPhpCallback() override;
    bool operator()(std::shared_ptr<PryxFunction> function) override;

private:
    PryxTracedFunction& traced_;
    zval callable_;
};
