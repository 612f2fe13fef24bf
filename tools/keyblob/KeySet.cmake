# Where the build puts the session key set; include() from any CMakeLists.txt.
#   RYN_SESSION_KEYS        the raw keys the set is made from (cache; a deployment
#                           points it at its own file of the same format)
#   RYN_SESSION_KEY_BLOBS   the four 149-byte blobs, in the order authorisation
#                           encryption, authorisation MAC, session encryption, session MAC
#   RYN_SESSION_KEYS_FILE   the raw keys as the simulated reader reads them
#   RYN_SESSION_KEY_TARGET  the target that makes them (tools/keyblob)
set(RYN_SESSION_KEYS ${CMAKE_CURRENT_LIST_DIR}/development-keys.txt CACHE FILEPATH
    "Raw session keys (four lines of 32 hex digits) wrapped into the session key blobs")
set(RYN_SESSION_KEY_DIR ${CMAKE_BINARY_DIR}/keyset)
set(RYN_SESSION_KEY_BLOBS
    ${RYN_SESSION_KEY_DIR}/auth-enc.blob ${RYN_SESSION_KEY_DIR}/auth-mac.blob
    ${RYN_SESSION_KEY_DIR}/sess-enc.blob ${RYN_SESSION_KEY_DIR}/sess-mac.blob)
set(RYN_SESSION_KEYS_FILE ${RYN_SESSION_KEY_DIR}/session-keys.txt)
set(RYN_SESSION_KEY_TARGET ryn_session_keyset)
