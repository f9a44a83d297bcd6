// A game event's deliveries recorded for a test: the data each one carried
// (copied as T) and the order of the events among several recorders.
#pragma once

#include <vector>

#include "event/gevent.h"

namespace game_events {

template <typename T>
struct Recorder : VXS::GEventHandler {
    // `order`, when given, gets the event's id appended at each delivery.
    explicit Recorder(const char* name, std::vector<GEventId>* order = nullptr)
        : id(GameEventIdFromName(name)), order(order) {
        SubscribeGameEvent(this, id);
    }
    ~Recorder() { UnsubscribeGameEvent(this, id); }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    void HandleEvent(GEventId got, void* data) override {
        seen.push_back(data ? *static_cast<T*>(data) : T{});
        if (order) order->push_back(got);
    }
    GEventId id;
    std::vector<GEventId>* order;
    std::vector<T> seen;
};

}  // namespace game_events
