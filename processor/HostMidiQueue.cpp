/*
 * A Writer collects one block's messages and its destructor publishes them together, then signals
 * the consumer, who drains them with popAll. Both ends share the fifo; the notifier only tells the
 * consumer when to look.
 */
#include "HostMidiQueue.h"

// At 50000 Hz msPerSample is 0.02; a rate of 0 gives 0 instead of dividing by zero.
HostMidiQueue::Writer::Writer (HostMidiQueue& q, double startMs, double sampleRate) noexcept
    : queue (q), block (q.fifo), blockStartMs (startMs), msPerSample (sampleRate > 0.0 ? 1000.0 / sampleRate : 0.0)
{
}

HostMidiQueue::Writer::~Writer() noexcept
{
    if (block.commit() > 0)
        queue.arrival.signal();
}

void HostMidiQueue::Writer::add (const juce::uint8* data, int size, int samplePosition) noexcept
{
    auto* slot = block.next();

    if (slot == nullptr)
        return;     // full: this message is dropped, the older ones stay

    slot->set (data, size, blockStartMs, samplePosition, msPerSample);
}

void HostMidiQueue::whenMessagesArrive (std::function<void()> onArrival)
{
    if (onArrival != nullptr)
        arrival.arm (std::move (onArrival));
    else
        arrival.disarm();
}

std::vector<std::vector<juce::uint8>> HostMidiQueue::popAll (std::vector<double>* timesMs)
{
    std::vector<std::vector<juce::uint8>> messages;
    // Read once: it sizes the vectors and caps the read, so messages committed meanwhile wait for
    // the next call.
    const auto numReady = fifo.getNumReady();

    if (numReady <= 0)
        return messages;

    messages.reserve ((size_t) numReady);

    if (timesMs != nullptr)
    {
        timesMs->clear();
        timesMs->reserve ((size_t) numReady);
    }

    fifo.readAll ([&] (const Slot& slot)
    {
        messages.emplace_back (slot.bytes, slot.bytes + slot.size);

        if (timesMs != nullptr)
            timesMs->push_back (slot.timeMs);
    }, numReady);

    return messages;
}
