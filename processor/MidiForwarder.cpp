#include "MidiForwarder.h"

MidiForwarder::MidiForwarder()
{
    pending.reserve ((size_t) queueSize);
}

MidiForwarder::~MidiForwarder()
{
    sender.stop();

    // Nothing is left sounding on the output as it closes.
    const std::lock_guard<std::mutex> sl (outputLock);
    releaseLocked();
}

//==============================================================================
MidiForwarder::BlockWriter::BlockWriter (MidiForwarder& owner, double start, double sampleRate) noexcept
    : forwarder (owner),
      generation (owner.currentGeneration.load (std::memory_order_acquire)),
      block (owner.fifo),
      startMs (start),
      msPerSample (sampleRate > 0.0 ? 1000.0 / sampleRate : 0.0)
{
}

MidiForwarder::BlockWriter::~BlockWriter() noexcept
{
    if (block.commit() == 0)
        return;

    // One wake per block at most, and none while an earlier one is unanswered.
    if (! forwarder.wakePending.exchange (true))
        forwarder.sender.wake();
}

void MidiForwarder::BlockWriter::add (const juce::uint8* bytes, int size, int samplePosition) noexcept
{
    if (generation == 0)
        return;

    auto* event = block.next();

    if (event == nullptr)
    {
        forwarder.numDropped.fetch_add (1, std::memory_order_relaxed);
        return;
    }

    event->message.set (bytes, size, startMs, samplePosition, msPerSample);
    event->generation = generation;
}

//==============================================================================
void MidiForwarder::setOutput (std::unique_ptr<MidiOutputDevice> newOutput)
{
    const bool opening = newOutput != nullptr;

    {
        const std::lock_guard<std::mutex> sl (outputLock);
        releaseLocked();
        std::swap (output, newOutput);
        startNewGeneration (opening);
    }

    // The sender no longer reaches the previous device; closing may be slow.
    newOutput.reset();

    if (opening)
        sender.start ("Lutewyrm MIDI forwarder", [this] { return sendRound(); });
}

void MidiForwarder::setChannel (int newChannel)
{
    const std::lock_guard<std::mutex> sl (outputLock);

    if (newChannel == channel)
        return;

    // Messages still waiting are kept: they take the new channel when they go
    // out, and a note-off for a note released here does no harm.
    releaseLocked();
    channel = newChannel;
}

void MidiForwarder::releaseHeldNotes()
{
    const std::lock_guard<std::mutex> sl (outputLock);
    releaseLocked();
    startNewGeneration (currentGeneration.load (std::memory_order_relaxed) != 0);
}

void MidiForwarder::releaseLocked()
{
    heldNotes.releaseAll ([this] (const juce::uint8* bytes, int size)
    {
        if (output != nullptr)
            output->sendMessageNow (juce::MidiMessage (bytes, size, 0.0));
    });
}

void MidiForwarder::startNewGeneration (bool open)
{
    if (! open)
    {
        currentGeneration.store (0, std::memory_order_release);
        return;
    }

    lastGeneration = lastGeneration == std::numeric_limits<juce::uint32>::max() ? 1 : lastGeneration + 1;
    currentGeneration.store (lastGeneration, std::memory_order_release);
}

//==============================================================================
double MidiForwarder::sendRound()
{
    // Cleared before taking, so a block queued from now on wakes us again.
    wakePending = false;
    takeQueued();
    sendDue (juce::Time::getMillisecondCounterHiRes());

    if (head == pending.size())
        return -1.0;

    return juce::jmax (0.0, pending[head].message.timeMs - juce::Time::getMillisecondCounterHiRes());
}

void MidiForwarder::takeQueued()
{
    // Make room: drop what has been sent from the front.
    if (head > 0)
    {
        pending.erase (pending.begin(), pending.begin() + (std::ptrdiff_t) head);
        head = 0;
    }

    fifo.readAll ([this] (const Event& event)
    {
        // Blocks come in time order, so this is nearly always the end; a host
        // that runs ahead of real time can make a block start before the last
        // one's tail, and then its messages slot in between.
        auto position = pending.end();

        while (position != pending.begin() && std::prev (position)->message.timeMs > event.message.timeMs)
            --position;

        pending.insert (position, event);
    }, (int) (pending.capacity() - pending.size()));
}

void MidiForwarder::sendDue (double nowMs)
{
    if (head == pending.size() || pending[head].message.timeMs > nowMs)
        return;

    const std::lock_guard<std::mutex> sl (outputLock);
    const auto generation = currentGeneration.load (std::memory_order_relaxed);

    for (; head < pending.size() && pending[head].message.timeMs <= nowMs; ++head)
    {
        const auto& event = pending[head];

        if (event.generation == generation && output != nullptr)
            sendAndTrack (event.message.bytes, event.message.size);
    }
}

void MidiForwarder::sendAndTrack (const juce::uint8* bytes, int size)
{
    juce::uint8 message[3] { bytes[0], bytes[1], bytes[2] };

    if (channel >= 1 && channel <= 16 && message[0] < 0xf0)
        message[0] = (juce::uint8) ((message[0] & 0xf0) | (channel - 1));

    output->sendMessageNow (juce::MidiMessage (message, size, 0.0));
    heldNotes.noteSent (message, size);
}
