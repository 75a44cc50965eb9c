// The worker pool that runs command bodies and every repository operation off the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tessork::app::runtime {

/// Runs `task` on a pool thread. The pool grows when every thread is busy (jobs may wait on a
/// session lock or an open tool, so a small fixed pool would starve) and lets idle threads go.
/// Returns the task's number, a positive integer the failure texts name.
std::uint64_t spawn(std::function<void()> task);

/// A fresh task number, for work that runs on the calling pool thread.
std::uint64_t next_task_number();

/// The text a failed task reports: "task N panicked with message \"...\"" or
/// "task N panicked".
std::string panicked_text(std::uint64_t task, const std::string* message);

}  // namespace tessork::app::runtime
