#pragma once

#include <juce_core/juce_core.h>

#include <array>

//==============================================================================
/** A fixed ring of slots handed from one writer thread to one reader thread.

    The writer claims all the free space once per block and commits what it
    filled when the block ends, so the reader sees a block's slots together and
    in order. Neither side allocates or locks: the audio thread can write.
    When the ring is full, the newest slots are refused and the older ones stay.

    Threads: one BlockWriter at a time on the writing thread; readAll() on one
    reading thread.
*/
template <typename Slot, int capacity>
class BlockFifo
{
public:
    //==============================================================================
    /** Writing thread: fills slots for one block; they become visible to the
        reader together, when commit() is called or the writer goes.
    */
    class BlockWriter
    {
    public:
        explicit BlockWriter (BlockFifo& fifoToFill) noexcept  : owner (fifoToFill)
        {
            owner.fifo.prepareToWrite (capacity, start1, size1, start2, size2);
        }

        ~BlockWriter() noexcept          { commit(); }

        /** The next free slot to fill, or nullptr when the ring is full. */
        Slot* next() noexcept
        {
            if (written >= size1 + size2)
                return nullptr;

            const auto index = written < size1 ? start1 + written : start2 + (written - size1);
            ++written;
            return &owner.slots[(size_t) index];
        }

        /** Makes the filled slots visible; returns how many there were. Once only. */
        int commit() noexcept
        {
            const auto filled = written - committed;
            owner.fifo.finishedWrite (filled);
            committed = written;
            return filled;
        }

    private:
        BlockFifo& owner;
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0, written = 0, committed = 0;

        JUCE_DECLARE_NON_COPYABLE (BlockWriter)
    };

    //==============================================================================
    /** Reading thread: calls use (const Slot&) for up to maxSlots committed
        slots, oldest first, then frees them. Returns how many were read.
    */
    template <typename Use>
    int readAll (Use&& use, int maxSlots = capacity)
    {
        int start1, size1, start2, size2;
        fifo.prepareToRead (juce::jmin (maxSlots, fifo.getNumReady()), start1, size1, start2, size2);

        for (auto i = start1; i < start1 + size1; ++i)
            use (std::as_const (slots[(size_t) i]));

        for (auto i = start2; i < start2 + size2; ++i)
            use (std::as_const (slots[(size_t) i]));

        fifo.finishedRead (size1 + size2);
        return size1 + size2;
    }

    /** Any thread: how many committed slots wait to be read. */
    int getNumReady() const noexcept    { return fifo.getNumReady(); }

private:
    juce::AbstractFifo fifo { capacity };
    std::array<Slot, (size_t) capacity> slots {};
};
