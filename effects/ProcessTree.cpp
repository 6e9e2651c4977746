#include "effects/ProcessTree.h"

#if defined (__linux__)
 #include <csignal>
 #include <ctime>
 #include <fcntl.h>
 #include <sys/prctl.h>
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

#if defined (__linux__)
namespace
{
    /** The descendants one look finds; more are found by the next look once these are gone. */
    struct Found
    {
        static constexpr int capacity = 1024;
        int ids[capacity];
        int count = 0;

        bool contains (int id) const
        {
            for (int i = 0; i < count; ++i)
                if (ids[i] == id)
                    return true;

            return false;
        }
    };

    /** The layout getdents64 fills in. */
    struct DirectoryEntry
    {
        unsigned long long inode;
        long long offset;
        unsigned short length;
        unsigned char type;
        char name[1];
    };

    /** The number a name holds, or -1 when it is not all digits. */
    int parseId (const char* name)
    {
        if (*name == 0)
            return -1;

        long value = 0;

        for (; *name != 0; ++name)
        {
            if (*name < '0' || *name > '9' || value > 100000000)
                return -1;

            value = value * 10 + (*name - '0');
        }

        return (int) value;
    }

    /** "/proc/<id>/stat", written without the C library's formatting (not safe in a handler). */
    void statPath (int id, char (&path)[40])
    {
        const char prefix[] = "/proc/";
        int at = 0;

        for (const char* p = prefix; *p != 0; ++p)
            path[at++] = *p;

        char digits[12];
        int count = 0;

        do
        {
            digits[count++] = (char) ('0' + id % 10);
            id /= 10;
        }
        while (id > 0 && count < 11);

        while (count > 0)
            path[at++] = digits[--count];

        for (const char* p = "/stat"; *p != 0; ++p)
            path[at++] = *p;

        path[at] = 0;
    }

    /** A process's state letter and parent; false when it is gone or unreadable. */
    bool readStat (int id, char& state, int& parent)
    {
        char path[40];
        statPath (id, path);

        const int fd = ::open (path, O_RDONLY | O_CLOEXEC);

        if (fd < 0)
            return false;

        char text[512];
        const auto length = ::read (fd, text, sizeof (text) - 1);
        ::close (fd);

        if (length <= 0)
            return false;

        // "<id> (<name>) <state> <parent> ...": the name may hold anything, so the fields after
        // it are found from its last closing bracket.
        int close = -1;

        for (int i = 0; i < (int) length; ++i)
            if (text[i] == ')')
                close = i;

        if (close < 0 || close + 4 >= (int) length)
            return false;

        state = text[close + 2];
        parent = 0;

        for (int i = close + 4; i < (int) length && text[i] >= '0' && text[i] <= '9'; ++i)
            parent = parent * 10 + (text[i] - '0');

        return true;
    }

    /** Adds to found each process alive below root (its parent root or one found already) and
        stops it, so it starts nothing more; answers how many were added. */
    int collect (int root, Found& found)
    {
        const int directory = ::open ("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (directory < 0)
            return 0;

        int added = 0;
        alignas (8) char entries[4096];

        for (;;)
        {
            const auto length = ::syscall (SYS_getdents64, directory, entries, sizeof (entries));

            if (length <= 0)
                break;

            for (long at = 0; at < length;)
            {
                const auto* entry = reinterpret_cast<const DirectoryEntry*> (entries + at);
                at += entry->length;

                const int id = parseId (entry->name);
                char state = 0;
                int parent = 0;

                if (id <= 0 || id == root || found.count >= Found::capacity || found.contains (id)
                     || ! readStat (id, state, parent) || state == 'Z' || state == 'X')
                    continue;

                if (parent == root || found.contains (parent))
                {
                    ::kill (id, SIGSTOP);
                    found.ids[found.count++] = id;
                    ++added;
                }
            }
        }

        ::close (directory);
        return added;
    }

    long long nowMs()
    {
        timespec now {};
        ::clock_gettime (CLOCK_MONOTONIC, &now);
        return (long long) now.tv_sec * 1000 + now.tv_nsec / 1000000;
    }
}
#endif

bool ProcessTree::adoptOrphans()
{
   #if defined (__linux__)
    return ::prctl (PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
   #else
    return false;
   #endif
}

bool ProcessTree::endDescendants (int processId, int timeoutMs)
{
   #if defined (__linux__)
    if (processId <= 0)
        return true;

    const auto deadline = nowMs() + (timeoutMs > 0 ? timeoutMs : 0);

    for (;;)
    {
        // Stopped as they are found, they cannot start more between two looks; a process found
        // after its parent was stopped is one the parent started before.
        Found found;

        while (collect (processId, found) > 0)
        {
        }

        if (found.count == 0)
            return true;

        for (int i = 0; i < found.count; ++i)
            ::kill (found.ids[i], SIGKILL);

        if (nowMs() >= deadline)
            return false;

        // Killed processes linger a moment before they are gone (or zombies, which count as gone).
        const timespec pause { 0, 1000000 };
        ::nanosleep (&pause, nullptr);
    }
   #else
    (void) processId;
    (void) timeoutMs;
    return true;
   #endif
}
