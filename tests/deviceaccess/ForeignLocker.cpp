#include "ForeignLocker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

ForeignLocker::ForeignLocker(const std::string& path)
{
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
        return;
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0666);
        struct flock fl;
        std::memset(&fl, 0, sizeof fl);
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 1;
        fl.l_len = 10;
        char ok = (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0) ? 1 : 0;
        (void)::write(fromChild[1], &ok, 1);
        char c;
        while (::read(toChild[0], &c, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    m_pipe = toChild[1];
    char ok = 0;
    m_holds = ::read(fromChild[0], &ok, 1) == 1 && ok == 1;
    ::close(fromChild[0]);
}

ForeignLocker::~ForeignLocker()
{
    release();
}

void ForeignLocker::release()
{
    if (m_pipe >= 0)
        ::close(m_pipe);
    m_pipe = -1;
    if (m_pid > 0)
        ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    m_holds = false;
}

int openDescriptorCount()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (struct dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
        --count; // the listing's own descriptor
    }
    return count;
}
