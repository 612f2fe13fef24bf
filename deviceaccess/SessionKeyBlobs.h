#pragma once

// The four protected session key blobs of authorised readers, in the order
// authorisation encryption, authorisation MAC, session encryption, session MAC.
// Built into the layer from the build's session key set (tools/keyblob; a
// deployment makes its own); a blob that does not load fails the session's Init
// (error 906).
struct SessionKeyBlob {
    const unsigned char* data;
    int size;
};

extern const SessionKeyBlob kSessionKeyBlobs[4];
