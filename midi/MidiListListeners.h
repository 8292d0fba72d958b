#pragma once

#include "MidiDevices.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

//==============================================================================
/** The callbacks of MidiDevices::whenListChanges(), for a device layer to keep
    and call. Adding, notifying and removing may come from any threads; a
    connection's destructor waits for a call of its callback under way, so a
    callback never runs once its connection has gone. No call starts once the
    destructor has begun, so a notifier that keeps on notifying cannot hold it
    up.
*/
class MidiListListeners
{
public:
    MidiListListeners();

    /** The callback stays registered until the returned connection is deleted. */
    std::unique_ptr<MidiListChangeConnection> add (std::function<void()> onChange);

    /** Calls every callback, on this thread, without holding any lock. */
    void notify();

    bool isEmpty() const;

    struct State;       // shared with the connections, so one may outlive the list

private:
    std::shared_ptr<State> state;
};
