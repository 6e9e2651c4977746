#pragma once

/** Every process started from one process, however it was started: a plug-in's helper may fork,
    leave its parent and start a session of its own (setsid), which takes it out of its starter's
    process group but not out of its line of descent.

    A process that adopts orphans (adoptOrphans) gets back each descendant whose parent ends, so
    all of them stay below it, where endDescendants finds them through the parents /proc names.
*/
namespace ProcessTree
{
    /** Makes this process the one its orphaned descendants are given to (a child subreaper). It
        does not collect them: they stay as zombies until it ends. False where the system offers
        no such thing. */
    bool adoptOrphans();

    /** Kills every descendant of a process (not the process itself): each is stopped where it
        is found, so none can start more, and all of them are killed (SIGKILL, which no process
        can ignore) once a look finds no new one; looks again until none is left, or until
        timeoutMs has passed. True when none is left.

        Safe in a signal handler: it takes no lock and allocates nothing (only system calls, on
        a few kilobytes of stack), so a crashing process may end its descendants on its way out. */
    bool endDescendants (int processId, int timeoutMs);
}
