#include "matter/SystemTimer.h"

namespace chip {
namespace System {

TimerList::Node* TimerList::Add(Node* node) {
    Node** link = &mEarliestTimer;
    while (*link != nullptr && (*link)->mAwakenTime <= node->mAwakenTime) {
        link = &(*link)->mNextTimer;
    }
    node->mNextTimer = *link;
    *link = node;
    return mEarliestTimer;
}

TimerList::Node* TimerList::Remove(Node* node) {
    for (Node** link = &mEarliestTimer; *link != nullptr; link = &(*link)->mNextTimer) {
        if (*link == node) {
            *link = node->mNextTimer;
            node->mNextTimer = nullptr;
            break;
        }
    }
    return mEarliestTimer;
}

TimerList::Node* TimerList::Remove(TimerCompleteCallback onComplete, void* appState) {
    for (Node** link = &mEarliestTimer; *link != nullptr; link = &(*link)->mNextTimer) {
        Node* node = *link;
        if (node->mCallback.Matches(onComplete, appState)) {
            *link = node->mNextTimer;
            node->mNextTimer = nullptr;
            return node;
        }
    }
    return nullptr;
}

TimerList::Node* TimerList::PopEarliest() {
    Node* node = mEarliestTimer;
    if (node != nullptr) {
        mEarliestTimer = node->mNextTimer;
        node->mNextTimer = nullptr;
    }
    return node;
}

TimerList::Node* TimerList::PopIfEarlier(Clock::Timestamp t) {
    if (mEarliestTimer == nullptr || mEarliestTimer->mAwakenTime >= t) return nullptr;
    return PopEarliest();
}

Clock::Timeout TimerList::GetRemainingTime(TimerCompleteCallback onComplete, void* appState) const {
    for (const Node* node = mEarliestTimer; node != nullptr; node = node->mNextTimer) {
        if (node->mCallback.Matches(onComplete, appState)) {
            const Clock::Timestamp now = SystemClock().GetMonotonicTimestamp();
            if (node->mAwakenTime <= now) return Clock::kZero;
            return Clock::Timeout(static_cast<uint32_t>((node->mAwakenTime - now).count()));
        }
    }
    return Clock::kZero;
}

}  // namespace System
}  // namespace chip
