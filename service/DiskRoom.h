#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

/** The room writes leave on the disk the store keeps its files on. Big writes (files, reports,
    mails) stop at a higher floor of free space than the small writes of accounts (sign-ups,
    sign-ins, purchases, changes), so that uploads filling the disk stop well before signing in
    or buying does. An upload reserves its declared length when it is admitted, until its request
    ends: uploads admitted together cannot pass the floor together. */
class DiskRoom
{
public:
    enum class Write { big, small };

    /** The floors in bytes; the small writes' floor is never above the big ones'. */
    DiskRoom (std::string folder, int64_t bigFloor, int64_t smallFloor);

    /** Whether bytes more leave the floor of that kind of write free, beside what admitted
        uploads reserved. */
    bool has (int64_t bytes, Write) const;

    /** Held until the upload ends: its bytes count as taken while it lasts. */
    using Reservation = std::shared_ptr<void>;

    /** Reserves bytes when they leave the big writes' floor free; nothing when they do not. */
    Reservation reserve (int64_t bytes);

private:
    /** Free bytes for the service's user; none known (statvfs failed): as good as unlimited. */
    int64_t freeBytes() const;
    bool fits (int64_t bytes, Write) const;

    /** Shared with the reservations, which may outlive this. */
    struct Reserved
    {
        std::mutex lock;
        int64_t bytes = 0;
    };

    const std::string folder;
    const int64_t bigFloor, smallFloor;
    const std::shared_ptr<Reserved> reserved;
};
