/*
 * Judges a write by taking the bytes promised to running uploads off the disk's free bytes and
 * comparing the rest with a floor. has() only answers, while reserve() also adds to the shared
 * count. Both hold the count's lock around fits(), which takes none itself, so that no other
 * reservation slips in between the check and the addition.
 */
#include "DiskRoom.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <limits>

DiskRoom::DiskRoom (std::string f, int64_t big, int64_t small)
    : folder (std::move (f)), bigFloor (std::max<int64_t> (0, big)),
      smallFloor (std::clamp<int64_t> (small, 0, bigFloor)), reserved (std::make_shared<Reserved>())
{
}

int64_t DiskRoom::freeBytes() const
{
    struct statvfs disk {};

    if (statvfs (folder.c_str(), &disk) != 0)
        return std::numeric_limits<int64_t>::max();

    auto blocks = (uint64_t) disk.f_bavail, size = (uint64_t) disk.f_frsize;
    auto limit = (uint64_t) std::numeric_limits<int64_t>::max();
    return size != 0 && blocks > limit / size ? std::numeric_limits<int64_t>::max() : (int64_t) (blocks * size);
}

bool DiskRoom::fits (int64_t bytes, Write write) const
{
    // Compared as room left above the floor, which never overflows.
    auto floor = write == Write::big ? bigFloor : smallFloor;
    // Goes negative when reservations exceed the free space, and the floor, at least 0, then
    // refuses. With 130 free, 20 reserved and a floor of 100, 10 bytes fit and 11 do not.
    auto room = freeBytes() - reserved->bytes;
    return room >= floor && room - floor >= std::max<int64_t> (0, bytes);
}

bool DiskRoom::has (int64_t bytes, Write write) const
{
    std::lock_guard<std::mutex> l (reserved->lock);
    return fits (bytes, write);
}

DiskRoom::Reservation DiskRoom::reserve (int64_t bytes)
{
    bytes = std::max<int64_t> (0, bytes);
    std::lock_guard<std::mutex> l (reserved->lock);

    if (! fits (bytes, Write::big))
        return {};

    reserved->bytes += bytes;

    // The reservation gives its bytes back when its last holder lets go of it.
    return Reservation (new char, [bytes, shared = reserved] (char* token)
    {
        delete token;
        std::lock_guard<std::mutex> l2 (shared->lock);
        shared->bytes -= bytes;
    });
}
