#pragma once
// A feature's data that outlives requests, kept in a slot of the process globals: the slot is
// taken at MINIT, its object made at the first use and destroyed with the process globals.
#include <cstdint>
#include <memory>

#include "YLogger.h"
#include "core/norvphp_globals.h"

namespace NorvPHP {

template <typename T>
class GlobalSlot {
public:
    // Takes a slot number at MINIT; false, logged, when every slot is taken.
    bool take() {
        index_ = Globals::get_global_resource_id();
        if (index_ < 0)
            YLOG(YLogger::ERROR, "Failed to obtain NorvPHP global resource ID");
        return index_ >= 0;
    }

    // The slot's object in globals, made by make() (a std::shared_ptr<T>) at the first use; null
    // when no slot was taken.
    template <typename Make>
    std::shared_ptr<T> get(Globals& globals, Make&& make) const {
        if (index_ < 0)
            return nullptr;
        std::shared_ptr<void>& slot = globals.resources_[static_cast<size_t>(index_)];
        if (!slot)
            slot = std::shared_ptr<T>(make());
        return std::static_pointer_cast<T>(slot);
    }

private:
    int32_t index_ = -1;
};

}  // namespace NorvPHP
