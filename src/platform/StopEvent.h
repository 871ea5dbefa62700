#pragma once

// The named manual-reset event through which any process of the same user asks
// a running synchronization to stop ("Global\qmtrwstop"): a per-user shared
// memory object (mode 0600) holding one flag, created unsignalled when absent.
// The environment variable QMTR_SHM_NAMESPACE gives tests a namespace of
// their own. An object of the same name that belongs to another user is refused.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

inline constexpr const char* kStopNamespaceVariable = "QMTR_SHM_NAMESPACE";

class StopEvent {
public:
    // Opens or creates the event; null on failure with the Windows error in
    // error. On success error is ERROR_ALREADY_EXISTS when it existed, else 0.
    static std::unique_ptr<StopEvent> Create(std::string_view name, uint32_t& error);
    // The system object's name ("/qmtr-<uid>[-<namespace>]-<name>").
    static std::string SystemName(std::string_view name);
    // Removes the system object (its state is lost); true when it existed.
    static bool Remove(std::string_view name);

    ~StopEvent();
    StopEvent(const StopEvent&) = delete;
    StopEvent& operator=(const StopEvent&) = delete;

    void Set();
    void Reset();
    // Without waiting.
    bool IsSet() const;

private:
    explicit StopEvent(uint32_t* flag) : flag_(flag) {}
    uint32_t* flag_;
};

}  // namespace platform
