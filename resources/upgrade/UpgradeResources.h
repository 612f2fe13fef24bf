#pragma once

namespace ryn {

// Registers the embedded upgrade files (":/serial.reg", the 2.4.8 image, bootloader,
// digests and script). Safe to call more than once and from any thread.
void initUpgradeResources();

} // namespace ryn
