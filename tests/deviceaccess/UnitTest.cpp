// Decisions of the layer: configuration rows, session-type lists, reader
// identities, and whether a reader whose I/O failed is still plugged.
#include "HIDReaderListener.h"
#include "PseudoTerminal.h"
#include "TestEnv.h"
#include "ZIVConfig.h"
#include "ZIVInterface.h"
#include "ZIVInterfaceState.h"
#include "platform_hid.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each case enables session types and expects the rows it yields in id order. Ids are renumbered
// from 1 by position, an empty list yields every row, and lookups of 0, count + 1 and position -1
// fail.
TEST(ZIVConfigTest, EnabledTypesSelectRows)
{
    struct Case {
        std::vector<int> enabled;
        std::vector<std::string> names; // in id order
    } cases[] = {
        {{}, {"Tarsin", "Velmora"}},
        {{3}, {"Velmora"}},
        {{1, 4, 2}, {"Tarsin"}},
        {{2, 4}, {}},
    };
    ZIVConfig* config = ZIVConfig::instance();
    for (const Case& c : cases) {
        ASSERT_TRUE(config->ReadInterfaces(c.enabled));
        ASSERT_EQ(int(c.names.size()), config->count());
        for (size_t i = 0; i < c.names.size(); ++i) {
            InterfaceConfig row;
            ASSERT_TRUE(config->byId(int(i) + 1, &row));
            EXPECT_EQ(c.names[i], row.name);
            EXPECT_EQ(int(i) + 1, row.id);
            EXPECT_EQ(0x3C5D, row.hid.vendorId);
        }
        InterfaceConfig none;
        EXPECT_FALSE(config->byId(0, &none));
        EXPECT_FALSE(config->byId(config->count() + 1, &none));
        EXPECT_FALSE(config->byPosition(-1, &none));
    }
    // Re-reads with no filter to check the second row's session type and product.
    ASSERT_TRUE(config->ReadInterfaces({}));
    InterfaceConfig velmora;
    ASSERT_TRUE(config->byId(2, &velmora));
    EXPECT_EQ(3, velmora.sessionType);
    EXPECT_EQ(0x4A27, velmora.hid.productId);
}

TEST(ZIVSetSessionTypesTest, ListsAreReadUpToTheirEnd)
{
    // The list only grows: each call appends.
    ZIVSetSessionTypes(1, 4, 2, 0);
    EXPECT_EQ((std::vector<int>{1, 4, 2}), ZIVInterface::EnabledSessionTypes());
    // Each expectation is the whole list after the call: this call adds one 3, and the next call
    // adds one more 3.
    ZIVSetSessionTypes(0, 3, 0);
    EXPECT_EQ((std::vector<int>{1, 4, 2, 3}), ZIVInterface::EnabledSessionTypes());
    ZIVSetSessionTypes(5, 3, 6, 1, 0);
    EXPECT_EQ((std::vector<int>{1, 4, 2, 3, 3}), ZIVInterface::EnabledSessionTypes());
}

// Characters such as '/', ':', ' ' and '#' in device text become '_', and vid and pid appear in
// lowercase. The uniq is used when present and phys otherwise. With both empty the identity keeps
// an empty field, while the lock name falls back to the sanitised HID name.
TEST(ReaderIdentityTest, DeviceTextNeverReachesAPathUnsanitised)
{
    struct Case {
        const char* uniq;
        const char* phys;
        const char* identity;
        const char* lockName;
    } cases[] = {
        {"SN0001", "usb-1/input0", "hid#vid_3c5d&pid_4a21#sn0001#0003_3c5d_4a21.000a", "hid#vid_3c5d&pid_4a21#sn0001"},
        {"", "usb-0000:00:14.0-2/input0", "hid#vid_3c5d&pid_4a21#usb-0000_00_14.0-2_input0#0003_3c5d_4a21.000a",
         "hid#vid_3c5d&pid_4a21#usb-0000_00_14.0-2_input0"},
        {"../../etc/x y#z", "", "hid#vid_3c5d&pid_4a21#.._.._etc_x_y_z#0003_3c5d_4a21.000a",
         "hid#vid_3c5d&pid_4a21#.._.._etc_x_y_z"},
        {"", "", "hid#vid_3c5d&pid_4a21##0003_3c5d_4a21.000a", "hid#vid_3c5d&pid_4a21#0003_3c5d_4a21.000a"},
    };
    for (const Case& c : cases) {
        HIDDeviceInfo info = HIDReaderListener::describe(0x3C5D, 0x4A21, c.uniq, c.phys, "0003:3C5D:4A21.000A");
        EXPECT_EQ(c.identity, info.identity) << c.uniq;
        EXPECT_EQ(c.lockName, info.lockName) << c.uniq;
    }
    // A 5000-character serial still gives a lock name of at most 200 characters with no '/'.
    HIDDeviceInfo longOne = HIDReaderListener::describe(0x3C5D, 0x4A21, std::string(5000, 'A'), "", "f");
    EXPECT_LE(longOne.lockName.size(), 200u);
    EXPECT_EQ(std::string::npos, longOne.lockName.find('/'));
}

TEST(UeventTest, HidIdAndLines)
{
    std::map<std::string, std::string> values;
    // Splits each line at its first '=' so "A=B" stays whole, keeps an empty value, and drops
    // lines without '='.
    platform_hid::parseUevent("DRIVER=hid-generic\nHID_ID=0003:00003C5D:00004A21\nHID_NAME=A=B\nnoequals\nHID_UNIQ=", &values);
    EXPECT_EQ("A=B", values["HID_NAME"]);
    EXPECT_EQ("", values["HID_UNIQ"]);
    EXPECT_EQ(0u, values.count("noequals"));

    struct Case {
        const char* id;
        bool ok;
        unsigned vendor, product;
    } cases[] = {
        {"0003:00003C5D:00004A21", true, 0x3C5D, 0x4A21},
        {"0003:00003c5d:00004a27", true, 0x3C5D, 0x4A27},
        {"0003:00013C5D:00004A21", false, 0, 0}, // vendor beyond 16 bits
        {"0003:3C5D", false, 0, 0},
        {"0003:zz:00004A21", false, 0, 0},
        {"0003: 3C5D:4A21", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        platform_hid::HidEntry entry;
        ASSERT_EQ(c.ok, platform_hid::parseHidId(c.id, &entry)) << c.id;
        if (c.ok) {
            EXPECT_EQ(c.vendor, entry.vendor);
            EXPECT_EQ(c.product, entry.product);
        }
    }
}

// A reader whose read or write failed has left when its files say so, or, for a
// character device (hidraw), on the kernel's errors for a device that has gone;
// otherwise it is still plugged. The node is a link to a pseudo-terminal's slave,
// standing in for a hidraw node; the open follows the link, and so must the check.
TEST(ReaderStillPluggedTest, KernelErrorsAndFilesTellAReaderThatLeftFromOneThatStays)
{
    // Each case relinks the node and class entry, opens the node, applies its change, then asks
    // stillPlugged with the error and direction. A read EIO means gone while a write EIO does not,
    // and ETIMEDOUT alone keeps the reader unless the files changed.
    enum Change { NONE, NO_CLASS_ENTRY, NO_NODE, OTHER_DEVICE };
    const struct {
        const char* what;
        int error;
        bool reading;
        Change change;
        bool plugged;
    } cases[] = {
        {"write timed out", ETIMEDOUT, false, NONE, true},
        {"write refused with EIO", EIO, false, NONE, true},
        {"read EIO: hidraw's answer once the device is gone", EIO, true, NONE, false},
        {"write ENODEV", ENODEV, false, NONE, false},
        {"read ESHUTDOWN", ESHUTDOWN, true, NONE, false},
        {"sysfs class entry gone", ETIMEDOUT, false, NO_CLASS_ENTRY, false},
        {"node gone", ETIMEDOUT, false, NO_NODE, false},
        {"node names another device now", ETIMEDOUT, false, OTHER_DEVICE, false},
    };
    PseudoTerminal device, another;
    ASSERT_FALSE(device.slave().empty());
    ASSERT_FALSE(another.slave().empty());
    const std::string folder = ryn::test::testRoot() + "/still-plugged";
    // This must succeed, so the folder must not exist yet in this test root.
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
    const std::string node = folder + "/hidraw7", entry = folder + "/class-hidraw7";
    for (const auto& c : cases) {
        ::unlink(node.c_str());
        ::unlink(entry.c_str());
        ASSERT_EQ(0, ::symlink(device.slave().c_str(), node.c_str()));
        ASSERT_EQ(0, ::symlink("../../devices/virtual/sim/hidraw7", entry.c_str()));
        platform_hid::Node opened;
        ASSERT_EQ(0, platform_hid::openNode(node.c_str(), &opened)) << c.what;
        if (c.change == NO_CLASS_ENTRY)
            ::unlink(entry.c_str());
        if (c.change == NO_NODE || c.change == OTHER_DEVICE)
            ::unlink(node.c_str());
        if (c.change == OTHER_DEVICE) {
            // The node path exists again but now names a different device from the one that was
            // opened.
            ASSERT_EQ(0, ::symlink(another.slave().c_str(), node.c_str()));
        }
        EXPECT_EQ(c.plugged, platform_hid::stillPlugged(opened, node, entry, c.error, c.reading)) << c.what;
        // Each case closes its node, so descriptors do not build up across cases.
        platform_hid::closeNode(&opened);
    }
}

} // namespace
