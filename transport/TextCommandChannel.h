#pragma once

// The text command channel: one command at a time, sent as code-32 frames, its
// answer collected from the reader's receive ring until "\r\n" and a status word
// arrive, then handed once to the caller's callback.
//
// Threads: send() runs on the caller's thread (or inside a callback, on the input
// thread); collect(), readerRemoved() and expire() run on the input thread.
// m_mutex guards every field; callbacks run without it, so a callback may send
// the next command.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

class CSerialHidMgr;

using CommandResponseCallback = void (*)(int reader, int status, unsigned char* text);

class TextCommandChannel
{
public:
    static constexpr int kReadChunk = 512;
    static constexpr int kMaxResponse = 8192;
    // A reader that stays silent this long (time scale applies) completes the
    // command with status 0, so the slot is free again.
    static constexpr std::chrono::milliseconds kReplyTimeout{60000};

    explicit TextCommandChannel(CSerialHidMgr& transport) : m_transport(transport) {}

    static constexpr int kSent = 2;
    static constexpr int kRefused = 0;
    static constexpr int kReaderGone = -1;

    // kSent when every byte of the text went out, kReaderGone when its reader has
    // left (the device layer says so before the detach arrives), else kRefused.
    // The command goes to the reader with this id and to no other: a reader that
    // left is kReaderGone, whoever holds its table entry now.
    int send(const char* text, CommandResponseCallback callback, int reader);
    // Drains the reader's ring (event 3); only its own command takes the bytes.
    void collect(int reader);
    // The reader is leaving: drops the command only when it went there.
    void readerRemoved(int reader);
    // Completes an unanswered command whose time is up; returns the next deadline.
    std::chrono::steady_clock::time_point expire(std::chrono::steady_clock::time_point now);

    bool pending() const;

private:
    struct Delivery
    {
        CommandResponseCallback callback = nullptr;
        int reader = -1;
        int status = 0;
        std::string text;
    };
    static void deliver(Delivery& delivery);
    void clearLocked();
    void dropStale(int reader);

    CSerialHidMgr& m_transport;
    mutable std::mutex m_mutex;
    CommandResponseCallback m_callback = nullptr; // non-null while a command is pending
    int m_target = -1;                            // reader id the command went to
    std::uint64_t m_sequence = 0;                 // tells a command from its successor
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
    std::string m_response;
};
