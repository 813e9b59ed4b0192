#pragma once

#include <functional>

/// Has the main thread run the process-wide callback once more, and returns at once. `callback` becomes that
/// callback only if there is none; an empty one clears it.
void DispatchInMainThread(std::function<void()> callback);

/// Clears the callback, so that runs which are still queued do nothing.
void ResetMainThreadDispatcherCallback();
