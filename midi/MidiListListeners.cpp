#include "MidiListListeners.h"

#include <vector>

//==============================================================================
struct MidiListListeners::State
{
    struct Entry
    {
        std::function<void()> onChange;
        int callsUnderWay = 0;
        bool going = false;     // its connection is being deleted: no new call starts
    };

    mutable std::mutex lock;
    std::condition_variable callEnded;
    std::map<int, Entry> entries;       // guarded by lock
    int nextKey = 0;                    // guarded by lock

    // Waits only for the calls already under way: a notifier that keeps
    // notifying would otherwise start a new call before this thread got
    // the lock back, and hold it here for as long as it kept on.
    void remove (int key)
    {
        std::unique_lock<std::mutex> sl (lock);
        const auto found = entries.find (key);

        if (found == entries.end())
            return;

        found->second.going = true;
        callEnded.wait (sl, [&] { return found->second.callsUnderWay == 0; });
        entries.erase (found);
    }
};

namespace
{
    class Connection final : public MidiListChangeConnection
    {
    public:
        Connection (std::shared_ptr<MidiListListeners::State> s, int k) : state (std::move (s)), key (k) {}
        ~Connection() override   { state->remove (key); }

    private:
        std::shared_ptr<MidiListListeners::State> state;
        const int key;
    };
}

MidiListListeners::MidiListListeners() : state (std::make_shared<State>()) {}

std::unique_ptr<MidiListChangeConnection> MidiListListeners::add (std::function<void()> onChange)
{
    const std::lock_guard<std::mutex> sl (state->lock);
    const auto key = state->nextKey++;
    state->entries[key].onChange = std::move (onChange);
    return std::make_unique<Connection> (state, key);
}

void MidiListListeners::notify()
{
    std::vector<int> keys;

    {
        const std::lock_guard<std::mutex> sl (state->lock);

        for (auto& entry : state->entries)
            keys.push_back (entry.first);
    }

    for (auto key : keys)
    {
        std::function<void()> onChange;

        {
            const std::lock_guard<std::mutex> sl (state->lock);
            const auto found = state->entries.find (key);

            if (found == state->entries.end() || found->second.going)
                continue;       // removed, or being removed, meanwhile

            ++found->second.callsUnderWay;
            onChange = found->second.onChange;
        }

        onChange();
        onChange = nullptr;     // its copies of what it captured go before the count drops

        {
            const std::lock_guard<std::mutex> sl (state->lock);
            const auto found = state->entries.find (key);

            if (found != state->entries.end())
                --found->second.callsUnderWay;
        }

        state->callEnded.notify_all();
    }
}

bool MidiListListeners::isEmpty() const
{
    const std::lock_guard<std::mutex> sl (state->lock);
    return state->entries.empty();
}
