#pragma once

// Thrown when an upgrade file (matrix, image, digest, script) cannot be loaded.
// The message is kept in a fixed buffer of 128 bytes: at most 127 bytes of text
// (UTF-8, cut at a character boundary) and a terminating zero.

#include <QString>

#include <exception>

class LoadException : public std::exception
{
public:
    explicit LoadException(const QString& message);
    LoadException(const LoadException& other) noexcept;
    LoadException& operator=(const LoadException& other) noexcept;

    const char* what() const noexcept override { return m_message; }

    static constexpr int kCapacity = 128;

private:
    char m_message[kCapacity];
};
