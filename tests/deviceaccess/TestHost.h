#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A host of the device access layer: its five callbacks record what arrives,
// in order, with the time of arrival.
namespace testhost {

enum Kind { CONNECT, DISCONNECT, DATA, WRITE_COMPLETE, ERROR };

struct Event {
    Kind kind;
    int id;
    int value; // session type (connect), length (data), status (write complete), code (error)
    int payload; // payload length (connect)
    std::vector<unsigned char> data;
    std::chrono::steady_clock::time_point at;
};

// Sets the log capture, enables session types 1, 4, 2 as the transport does and
// starts the layer with the recording callbacks.
int start(bool useResourceLocks = true);
void stop();

std::vector<Event> events();
std::vector<Event> eventsOf(int id);
void clear();
// Waits until pred(events) holds.
bool waitFor(const std::function<bool(const std::vector<Event>&)>& pred, std::chrono::milliseconds timeout);
// Waits for the next connect after `after` events; its id, or 0.
int waitConnect(std::chrono::milliseconds timeout);
bool waitDisconnect(int id, std::chrono::milliseconds timeout);
int count(Kind kind, int id);
int countIn(const std::vector<Event>& events, Kind kind, int id);
// Waits until `times` events of this kind and id have arrived.
bool waitCount(Kind kind, int id, int times, std::chrono::milliseconds timeout);
// Runs inside the write-complete callback after it is recorded, as a host that
// writes again from there does; empty to remove it.
void setWriteHook(std::function<void(int id, const unsigned char* data)> hook);
// Runs inside the disconnect callback (event thread) after it is recorded; empty
// to remove it.
void setDisconnectHook(std::function<void(int id)> hook);

// Holds the event thread inside reader `id`'s disconnect callback until released
// (at the latest when it goes out of scope): later events wait, and so does a stop.
class DisconnectBlocker {
public:
    explicit DisconnectBlocker(int id);
    ~DisconnectBlocker();
    DisconnectBlocker(const DisconnectBlocker&) = delete;
    DisconnectBlocker& operator=(const DisconnectBlocker&) = delete;
    void release();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace testhost
