#pragma once
// The message layer's outbound side: connections to the windows of other processes, the frames
// written to them, and the wait for an answer during which the thread still serves its own windows.
// Internal to the message layer; MessageLayer.h is its public face.

#include "MessageFrame.h"
#include "MessageLayer.h"

#include <QDeadlineTimer>

namespace Messaging {

struct ThreadContext;

// A connected socket to window `id` of another process of our user; -1 when there is none.
int connectWindow(HWND32 id, const QDeadlineTimer &deadline);
// Sends or posts a frame to a window of another process.
bool transmit(ThreadContext &ctx, HWND32 target, MessageFrame::Kind kind, const WindowMessage &m,
              const QDeadlineTimer &deadline, qint64 *result);
// A send to any window (this thread's, another thread's or another process's); see SendMessage.
qint64 sendTo(HWND32 target, WindowMessage m, int timeoutMs, bool *answered = nullptr);

} // namespace Messaging
