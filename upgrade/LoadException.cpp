/*
 * Keeps a UTF-8 copy of the message in a fixed member buffer, so copying the exception and what()
 * use no heap memory.
 */
#include "LoadException.h"

#include <cstring>

LoadException::LoadException(const QString& message)
{
    const QByteArray text = message.toUtf8();
    int length = std::min(int(text.size()), kCapacity - 1);
    // Do not split a multi-byte character: step back over continuation bytes.
    if (length < text.size()) {
        while (length > 0 && (uchar(text.at(length)) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(m_message, text.constData(), size_t(length));
    m_message[length] = '\0';
}

LoadException::LoadException(const LoadException& other) noexcept : std::exception(other)
{
    std::memcpy(m_message, other.m_message, sizeof m_message);
}

LoadException& LoadException::operator=(const LoadException& other) noexcept
{
    std::memcpy(m_message, other.m_message, sizeof m_message);
    return *this;
}
