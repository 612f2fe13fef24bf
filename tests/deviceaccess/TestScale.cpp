// The layer's fixed waits (1 s scan, 0.5 s before a session, 1 s lock retries)
// run at a quarter of their length in these tests unless RYN_TIME_SCALE says otherwise.
#include <cstdlib>

extern "C" {
extern int ziv_test_scale_anchor;
int ziv_test_scale_anchor = ::setenv("RYN_TIME_SCALE", "0.25", 0);
}
