#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Simulated readers laid out as the kernel shows hidraw devices, under the
// test's ZIV_SYSFS_ROOT and ZIV_DEV_ROOT: a listening SOCK_SEQPACKET socket as
// the node, the HID device folder with its uevent, the class link last.
class SimReader {
public:
    struct Options {
        unsigned vendor = 0x3C5D;
        unsigned product = 0x4A21;
        std::string serial = "SN0001";
        std::string phys;
        bool deferNode = false; // lay out the files but make the node later
        int nodeMode = -1;      // mode bits the node appears with (-1: as bound)
        bool neverRead = false; // accepts the host but never reads: its writes fill the socket and stall
    };

    SimReader(int number, int plugCounter, const Options& options);
    ~SimReader();

    bool makeNode();
    // The host opened the node.
    bool waitConnected(std::chrono::milliseconds timeout);
    // Sends one 64-byte report to the host. False once the host is gone.
    bool send(const std::vector<unsigned char>& report);
    // Reports received from the host, as sent (65 bytes each).
    std::vector<std::vector<unsigned char>> received();
    bool waitReceived(size_t count, std::chrono::milliseconds timeout);
    // Closes the host's connections: the host meets an I/O error, the files stay.
    void dropConnections();
    // Removes the class link first, then the connections, node and folders.
    void unplug();
    // Makes the entry unreadable (its HID device uevent disappears).
    void breakEntry();

    int number() const { return m_number; }
    const std::string& node() const { return m_node; }
    std::string lockFile() const; // the lock file the layer uses for this reader

private:
    void serve();
    void stopServing();

    int m_number;
    Options m_options;
    std::string m_hidFolder, m_classLink, m_node;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<int> m_connections;
    int m_accepted = 0;
    std::vector<std::vector<unsigned char>> m_received;
    bool m_plugged = false;
};

// Plugs readers with increasing hidraw numbers and plug counters.
class SimBus {
public:
    std::shared_ptr<SimReader> plug(const SimReader::Options& options = SimReader::Options());

private:
    static std::atomic<int> s_number;
    static std::atomic<int> s_counter;
};
