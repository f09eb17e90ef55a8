// The gate at the end of the process, the same on every system.
#include "platform/platform.h"

namespace platform {

EndGate::Hold::~Hold() {
    if (!gate_) return;
    std::lock_guard lock(gate_->mutex_);
    if (--gate_->holds_ == 0) gate_->released_.notify_all();
}

std::optional<EndGate::Hold> EndGate::hold() {
    std::lock_guard lock(mutex_);
    if (announced_) return std::nullopt;
    ++holds_;
    return Hold(this);
}

void EndGate::announce() {
    std::lock_guard lock(mutex_);
    announced_ = true;
}

bool EndGate::announced() const {
    std::lock_guard lock(mutex_);
    return announced_;
}

bool EndGate::wait_for_holds(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    announced_ = true;
    return released_.wait_for(lock, bound, [this] { return holds_ == 0; });
}

EndGate& process_end_gate() {
    static auto* gate = new EndGate;  // never destroyed: worker threads may hold it to the end
    return *gate;
}

}  // namespace platform
