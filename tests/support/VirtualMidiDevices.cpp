/*
 * Stands in for a machine's MIDI devices in tests, with lists of outputs and inputs that a test
 * can plug and unplug. Messages sent to an open output go through Shared::record, which drops or
 * counts them, stores them and reports them to an observer. Injected input is queued on each
 * matching open input, whose own thread passes it to the callback. Registry and devices meet in
 * one Shared object: its lock guards the state, its condition variables serve the waiting calls,
 * and observers, hooks and list listeners run after the lock is released.
 */
#include "VirtualMidiDevices.h"

#include "midi/MidiListListeners.h"

#include <atomic>
#include <deque>
#include <set>
#include <thread>

class VirtualInput;
class VirtualOutput;

//==============================================================================
// State shared with the open devices, so a device may outlive the registry.
struct VirtualMidiDevices::Shared
{
    // Not recursive, so code that may call back into the registry must run without it. Where an
    // input's queueLock is needed too, this one is taken first, as injectInput and enqueue do.
    mutable std::mutex lock;
    mutable std::condition_variable idleChanged;

    juce::Array<juce::MidiDeviceInfo> outputs, inputs;
    // Identifiers whose next open fails. Inputs and outputs share the set, and a mark is used up
    // by one open of a listed device.
    std::set<juce::String> failNext;

    std::map<juce::String, std::vector<SentMessage>> sent;
    std::map<juce::String, size_t> numSentTo;
    mutable std::condition_variable sentChanged;
    std::map<juce::String, int> opens;
    // Numbers the outputs in the order they open, from 1; inputs and failed opens take no number.
    int numOpenings = 0;
    // Not owned: the caller of openOutput or openInput owns the device, whose destructor takes its
    // pointer out again under the lock.
    std::vector<VirtualOutput*> openOutputs;
    std::vector<VirtualInput*> openInputs;

    SendObserver observer;
    // Raised under the lock together with copying the observer, and lowered once that copy is
    // gone. Zero therefore means that no sending thread still holds what an observer captured.
    int observerCallsUnderWay = 0;
    std::condition_variable observerCallsEnded;
    CloseHook closeHook;
    bool recording = true;
    int64_t numSent = 0;
    int pendingInput = 0;       // injected but not yet delivered or discarded

    bool stopReturnsAtOnce = false;
    // Inputs whose next delivery is to pause just before its callback. Marks are used only by
    // started inputs in the mode where stop returns at once.
    std::set<juce::String> holdNext;
    int numHeld = 0;

    bool queriesHeld = false;
    std::thread::id queryHolder;
    std::condition_variable queriesReleased;

    // Waits while queries are held by another thread; call with the lock held.
    void waitForQueries (std::unique_lock<std::mutex>& sl)
    {
        // The thread that set the hold passes through, so a test can still list devices while
        // other threads are stuck here.
        queriesReleased.wait (sl, [this] { return ! queriesHeld || std::this_thread::get_id() == queryHolder; });
    }

    bool outputsDieWithTheirDevice = false;
    std::map<juce::String, int> outputRemovals;     // times each output identifier went away

    MidiListListeners listChange;       // has its own lock; notified outside this one
    std::atomic<bool> listChangesTold { true };

    // Called after the lock is released, since a listener may query the lists and would need it.
    void tellListChange()
    {
        if (listChangesTold)
            listChange.notify();
    }

    void outputRemoved (const juce::String& id)     { ++outputRemovals[id]; }

    static bool contains (const juce::Array<juce::MidiDeviceInfo>& list, const juce::String& id)
    {
        for (auto& info : list)
            if (info.identifier == id)
                return true;

        return false;
    }

    // Takes the failure mark if there is one; call with the lock held.
    bool takeFailure (const juce::String& id)
    {
        return failNext.erase (id) > 0;
    }

    // Runs on the sending thread. Under the lock it decides whether the message arrives and counts
    // it, then it calls the observer unlocked, so a slow observer does not block other threads'
    // access to the registry. An observer must not itself call unplugOutput or setSendObserver:
    // both wait for its own call to end.
    void record (const juce::String& id, const SentMessage& m, int removalsAtOpen)
    {
        SendObserver toCall;

        {
            std::lock_guard<std::mutex> sl (lock);

            if (! contains (outputs, id))
                return;     // unplugged: the message goes nowhere

            // For example, an output opened at count 0 is dropped here once its device is
            // unplugged and the count is 1, even if the device is back. One opened after that
            // carries 1 and gets through.
            if (outputsDieWithTheirDevice && outputRemovals[id] != removalsAtOpen)
                return;     // opened before the device went away: dead for good

            ++numSent;
            ++numSentTo[id];

            // Turning recording off skips only the stored copy; counters and observer go on, so
            // waitForSent still works and a long run need not pile up messages.
            if (recording)
                sent[id].push_back (m);

            toCall = observer;

            if (toCall)
                ++observerCallsUnderWay;
        }

        sentChanged.notify_all();

        if (toCall)
        {
            toCall (id, m);
            toCall = nullptr;       // its copies of what it captured go first

            std::lock_guard<std::mutex> sl (lock);

            if (--observerCallsUnderWay == 0)
                observerCallsEnded.notify_all();
        }
    }
};

//==============================================================================
class VirtualOutput final : public MidiOutputDevice
{
public:
    VirtualOutput (std::shared_ptr<VirtualMidiDevices::Shared> s, juce::MidiDeviceInfo i, int openingNumber, int removals)
        : shared (std::move (s)), info (std::move (i)), opening (openingNumber), removalsAtOpen (removals)
    {
    }

    // Leaves the list first and calls the hook after unlocking, so a hook that asks
    // getNumOpenOutputs no longer finds this output and does not deadlock.
    ~VirtualOutput() override
    {
        VirtualMidiDevices::CloseHook hook;

        {
            std::lock_guard<std::mutex> sl (shared->lock);
            auto& open = shared->openOutputs;
            open.erase (std::remove (open.begin(), open.end(), this), open.end());
            hook = shared->closeHook;
        }

        if (hook)
            hook (info.identifier, opening);
    }

    juce::MidiDeviceInfo getDeviceInfo() const override { return info; }

    void sendMessageNow (const juce::MidiMessage& message) override
    {
        shared->record (info.identifier, { message, juce::Time::getMillisecondCounterHiRes(), opening }, removalsAtOpen);
    }

private:
    std::shared_ptr<VirtualMidiDevices::Shared> shared;
    juce::MidiDeviceInfo info;
    const int opening;
    const int removalsAtOpen;
};

//==============================================================================
class VirtualInput final : public MidiInputDevice
{
public:
    // stopsAtOnce is fixed here, so a later setStopReturnsAtOnce does not change an input that is
    // already open. The thread starts at once but has nothing to deliver until enqueue is called.
    VirtualInput (std::shared_ptr<VirtualMidiDevices::Shared> s, juce::MidiDeviceInfo i,
                  MidiInputDeviceCallback& cb, bool stopsAtOnce)
        : shared (std::move (s)), info (std::move (i)), callback (cb),
          stopReturnsAtOnce (stopsAtOnce),
          thread ([this] { run(); })
    {
    }

    // The order matters. stop() ends normal delivery, leaving openInputs under the shared lock
    // keeps injectInput from reaching this object, and only then does quit let the thread finish.
    // The thread first empties its queue, so pendingInput gets back to what other inputs still
    // owe.
    ~VirtualInput() override
    {
        stop();

        {
            std::lock_guard<std::mutex> sl (shared->lock);
            auto& open = shared->openInputs;
            open.erase (std::remove (open.begin(), open.end(), this), open.end());
        }

        {
            std::lock_guard<std::mutex> ql (queueLock);
            quit = true;
        }

        // A held delivery goes on now, and closing waits for it, as a driver's does.
        queueChanged.notify_all();
        thread.join();
    }

    juce::MidiDeviceInfo getDeviceInfo() const override { return info; }

    void start() override
    {
        started = true;
        gate.open();
    }

    void stop() override
    {
        started = false;

        // The promised behaviour: wait for a delivery under way. In the ALSA-like
        // mode the flag is all there is, and a late callback can still come.
        if (! stopReturnsAtOnce)
            gate.close();
    }

    bool isStarted() const      { return started; }

    // Called with shared->lock held.
    void enqueue (const juce::MidiMessage& message)
    {
        // Counted before the message is queued, under the caller's lock, so waitForInputIdle
        // cannot see zero while a message is waiting.
        ++shared->pendingInput;

        {
            std::lock_guard<std::mutex> ql (queueLock);
            queue.push_back (message);
        }

        queueChanged.notify_all();
    }

private:
    void run()
    {
        for (;;)
        {
            juce::MidiMessage message;

            {
                std::unique_lock<std::mutex> ql (queueLock);
                queueChanged.wait (ql, [this] { return quit || ! queue.empty(); });

                // The queue is looked at before quit: with two messages left at closing, both pass
                // through deliver and are counted off before the thread ends.
                if (queue.empty())
                {
                    if (quit)
                        return;

                    continue;
                }

                message = queue.front();
                queue.pop_front();
            }

            // Runs with queueLock free, so injectInput can go on queueing during a slow or held
            // callback.
            deliver (message);

            {
                std::lock_guard<std::mutex> sl (shared->lock);
                // Counted down whether the message was handed over or dropped, or waitForInputIdle
                // would run into its timeout.
                --shared->pendingInput;
            }

            shared->idleChanged.notify_all();
        }
    }

    // Hands over one message on the input's own thread. In the usual mode the gate surrounds the
    // callback, so stop() can wait for it. In the other mode just the flag is tested, and a marked
    // delivery then pauses past that test until closing.
    void deliver (juce::MidiMessage& message)
    {
        bool hold = false;

        {
            std::lock_guard<std::mutex> sl (shared->lock);

            if (! VirtualMidiDevices::Shared::contains (shared->inputs, info.identifier))
                return;     // unplugged

            if (stopReturnsAtOnce && started)
                hold = shared->holdNext.erase (info.identifier) > 0;
        }

        // Stamped as it is handed over, in seconds of the millisecond counter,
        // unless the test gave it the driver's own stamp of an earlier moment.
        if (message.getTimeStamp() <= 0.0)
            message.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);

        if (! stopReturnsAtOnce)
        {
            gate.deliver ([&] { callback.handleIncomingMidiMessage (this, message); });
            return;
        }

        if (! started)
            return;

        if (hold)
        {
            {
                std::lock_guard<std::mutex> sl (shared->lock);
                ++shared->numHeld;
            }

            shared->idleChanged.notify_all();

            std::unique_lock<std::mutex> ql (queueLock);
            // enqueue signals this variable too, but only quit ends the wait, so later messages
            // stay queued behind the held one.
            queueChanged.wait (ql, [this] { return quit; });
        }

        // started is not tested again, so a held delivery reaches the callback even after stop()
        // has returned.
        callback.handleIncomingMidiMessage (this, message);
    }

    std::shared_ptr<VirtualMidiDevices::Shared> shared;
    juce::MidiDeviceInfo info;
    MidiInputDeviceCallback& callback;
    const bool stopReturnsAtOnce;

    std::atomic<bool> started { false };
    DeliveryGate gate;

    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<juce::MidiMessage> queue;
    bool quit = false;

    std::thread thread;     // last, so everything it uses exists when it starts
};

//==============================================================================
VirtualMidiDevices::VirtualMidiDevices() : shared (std::make_shared<Shared>()) {}

VirtualMidiDevices::~VirtualMidiDevices() = default;

static void insertDevice (juce::Array<juce::MidiDeviceInfo>& list, const juce::String& name,
                          const juce::String& identifier, int index)
{
    // JUCE appends when the index is negative or past the end; with devices A and B, index 0 puts
    // the new one first and -1 puts it last.
    list.insert (index, juce::MidiDeviceInfo (name, identifier));
}

static void removeDevice (juce::Array<juce::MidiDeviceInfo>& list, const juce::String& identifier)
{
    list.removeIf ([&] (const juce::MidiDeviceInfo& info) { return info.identifier == identifier; });
}

void VirtualMidiDevices::plugOutput (const juce::String& name, const juce::String& identifier, int index)
{
    {
        std::lock_guard<std::mutex> sl (shared->lock);
        insertDevice (shared->outputs, name, identifier, index);
    }

    shared->tellListChange();
}

void VirtualMidiDevices::plugInput (const juce::String& name, const juce::String& identifier, int index)
{
    {
        std::lock_guard<std::mutex> sl (shared->lock);
        insertDevice (shared->inputs, name, identifier, index);
    }

    shared->tellListChange();
}

void VirtualMidiDevices::unplugOutput (const juce::String& identifier)
{
    // A message that got past the plugged-in check just before this is still
    // being handed to the observer, outside the lock. Wait for it: a test that
    // forgets what a device held once it is pulled out must not then hear of
    // a message that reached the device before.
    {
        std::unique_lock<std::mutex> sl (shared->lock);

        if (Shared::contains (shared->outputs, identifier))
            shared->outputRemoved (identifier);

        removeDevice (shared->outputs, identifier);
        // The wait gives up the lock while it sleeps, which the observer calls need in order to
        // finish. The device is already off the list, so later sends to it are dropped.
        shared->observerCallsEnded.wait (sl, [this] { return shared->observerCallsUnderWay == 0; });
    }

    shared->tellListChange();
}

void VirtualMidiDevices::unplugInput (const juce::String& identifier)
{
    {
        std::lock_guard<std::mutex> sl (shared->lock);
        removeDevice (shared->inputs, identifier);
    }

    shared->tellListChange();
}

void VirtualMidiDevices::setOutputs (const juce::Array<juce::MidiDeviceInfo>& outputsInOrder)
{
    {
        std::lock_guard<std::mutex> sl (shared->lock);

        // Just outputs missing from the new list count as removed; going from A, B to B, C, only
        // A's count goes up, and outputs open on B live on.
        for (auto& info : shared->outputs)
            if (! Shared::contains (outputsInOrder, info.identifier))
                shared->outputRemoved (info.identifier);

        shared->outputs = outputsInOrder;
    }

    shared->tellListChange();
}

void VirtualMidiDevices::setInputs (const juce::Array<juce::MidiDeviceInfo>& inputsInOrder)
{
    {
        std::lock_guard<std::mutex> sl (shared->lock);
        shared->inputs = inputsInOrder;
    }

    shared->tellListChange();
}

void VirtualMidiDevices::holdListQueries (bool shouldHold)
{
    {
        std::lock_guard<std::mutex> sl (shared->lock);
        shared->queriesHeld = shouldHold;
        shared->queryHolder = std::this_thread::get_id();
    }

    shared->queriesReleased.notify_all();
}

void VirtualMidiDevices::setListChangesTold (bool shouldTell)
{
    // Changes made while this is off are not reported later, when it is turned on again.
    shared->listChangesTold = shouldTell;
}

void VirtualMidiDevices::setOutputsDieWithTheirDevice (bool shouldDie)
{
    std::lock_guard<std::mutex> sl (shared->lock);
    shared->outputsDieWithTheirDevice = shouldDie;
}

std::unique_ptr<MidiListChangeConnection> VirtualMidiDevices::whenListChanges (std::function<void()> onChange)
{
    return shared->listChange.add (std::move (onChange));
}

void VirtualMidiDevices::failNextOpen (const juce::String& identifier)
{
    std::lock_guard<std::mutex> sl (shared->lock);
    shared->failNext.insert (identifier);
}

std::vector<VirtualMidiDevices::SentMessage> VirtualMidiDevices::getSent (const juce::String& identifier) const
{
    std::lock_guard<std::mutex> sl (shared->lock);
    auto it = shared->sent.find (identifier);
    return it != shared->sent.end() ? it->second : std::vector<SentMessage>();
}

void VirtualMidiDevices::clearSent()
{
    std::lock_guard<std::mutex> sl (shared->lock);
    // The totals go with the messages, so a later waitForSent counts from zero.
    shared->sent.clear();
    shared->numSentTo.clear();
    shared->numSent = 0;
}

void VirtualMidiDevices::setSendObserver (SendObserver observer)
{
    // A copy of the old observer may still be running on a sending thread
    // (it is called outside the lock); what it captured must outlive it.
    std::unique_lock<std::mutex> sl (shared->lock);
    // The new observer is in place before the wait, so sends meanwhile go to it, and the wait
    // covers its calls too.
    shared->observer = std::move (observer);
    shared->observerCallsEnded.wait (sl, [this] { return shared->observerCallsUnderWay == 0; });
}

void VirtualMidiDevices::setOutputCloseHook (CloseHook hook)
{
    std::lock_guard<std::mutex> sl (shared->lock);
    shared->closeHook = std::move (hook);
}

void VirtualMidiDevices::setRecording (bool shouldRecord)
{
    std::lock_guard<std::mutex> sl (shared->lock);
    shared->recording = shouldRecord;
}

int64_t VirtualMidiDevices::getNumSent() const
{
    std::lock_guard<std::mutex> sl (shared->lock);
    return shared->numSent;
}

int VirtualMidiDevices::getNumOpenOutputs (const juce::String& identifier) const
{
    std::lock_guard<std::mutex> sl (shared->lock);
    return (int) std::count_if (shared->openOutputs.begin(), shared->openOutputs.end(),
                                [&] (VirtualOutput* o) { return o->getDeviceInfo().identifier == identifier; });
}

int VirtualMidiDevices::getNumOpenInputs (const juce::String& identifier) const
{
    std::lock_guard<std::mutex> sl (shared->lock);
    return (int) std::count_if (shared->openInputs.begin(), shared->openInputs.end(),
                                [&] (VirtualInput* i) { return i->getDeviceInfo().identifier == identifier; });
}

int VirtualMidiDevices::getNumStartedInputs (const juce::String& identifier) const
{
    std::lock_guard<std::mutex> sl (shared->lock);
    return (int) std::count_if (shared->openInputs.begin(), shared->openInputs.end(),
                                [&] (VirtualInput* i)
                                {
                                    return i->getDeviceInfo().identifier == identifier && i->isStarted();
                                });
}

int VirtualMidiDevices::getNumOpens (const juce::String& identifier) const
{
    std::lock_guard<std::mutex> sl (shared->lock);
    auto it = shared->opens.find (identifier);
    return it != shared->opens.end() ? it->second : 0;
}

bool VirtualMidiDevices::waitForSent (const juce::String& identifier, size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> sl (shared->lock);
    return shared->sentChanged.wait_for (sl, std::chrono::milliseconds (timeoutMs), [&]
    {
        auto it = shared->numSentTo.find (identifier);
        return it != shared->numSentTo.end() && it->second >= count;
    });
}

void VirtualMidiDevices::setStopReturnsAtOnce (bool shouldReturnAtOnce)
{
    std::lock_guard<std::mutex> sl (shared->lock);
    shared->stopReturnsAtOnce = shouldReturnAtOnce;
}

void VirtualMidiDevices::holdNextDelivery (const juce::String& identifier)
{
    std::lock_guard<std::mutex> sl (shared->lock);
    shared->holdNext.insert (identifier);
}

bool VirtualMidiDevices::waitForHeldDelivery (int timeoutMs) const
{
    std::unique_lock<std::mutex> sl (shared->lock);
    // An earlier hold on this registry satisfies the wait as well, since numHeld is not lowered
    // when a delivery goes on.
    return shared->idleChanged.wait_for (sl, std::chrono::milliseconds (timeoutMs),
                                         [this] { return shared->numHeld > 0; });
}

void VirtualMidiDevices::injectInput (const juce::String& identifier, const juce::MidiMessage& message)
{
    std::lock_guard<std::mutex> sl (shared->lock);

    if (! Shared::contains (shared->inputs, identifier))
        return;

    // Two inputs open on the same device each get the message. The lock is kept throughout, so
    // none of them can be destroyed during the loop: their destructors need it to leave the list.
    for (auto* input : shared->openInputs)
        if (input->getDeviceInfo().identifier == identifier)
            input->enqueue (message);
}

bool VirtualMidiDevices::waitForInputIdle (int timeoutMs) const
{
    std::unique_lock<std::mutex> sl (shared->lock);
    return shared->idleChanged.wait_for (sl, std::chrono::milliseconds (timeoutMs),
                                         [this] { return shared->pendingInput == 0; });
}

juce::Array<juce::MidiDeviceInfo> VirtualMidiDevices::getAvailableOutputs()
{
    std::unique_lock<std::mutex> sl (shared->lock);
    shared->waitForQueries (sl);
    return shared->outputs;
}

juce::Array<juce::MidiDeviceInfo> VirtualMidiDevices::getAvailableInputs()
{
    std::unique_lock<std::mutex> sl (shared->lock);
    shared->waitForQueries (sl);
    return shared->inputs;
}

static const juce::MidiDeviceInfo* findDevice (const juce::Array<juce::MidiDeviceInfo>& list,
                                               const juce::String& identifier)
{
    for (auto& info : list)
        if (info.identifier == identifier)
            return &info;

    return nullptr;
}

std::unique_ptr<MidiOutputDevice> VirtualMidiDevices::openOutput (const juce::String& identifier)
{
    std::lock_guard<std::mutex> sl (shared->lock);
    auto* info = findDevice (shared->outputs, identifier);

    // The order of the tests matters: an unlisted device fails without using up the mark, which
    // then waits for the device to be plugged in.
    if (info == nullptr || shared->takeFailure (identifier))
        return nullptr;

    auto output = std::make_unique<VirtualOutput> (shared, *info, ++shared->numOpenings, shared->outputRemovals[identifier]);
    shared->openOutputs.push_back (output.get());
    ++shared->opens[identifier];
    return output;
}

std::unique_ptr<MidiInputDevice> VirtualMidiDevices::openInput (const juce::String& identifier,
                                                                MidiInputDeviceCallback& callback)
{
    std::lock_guard<std::mutex> sl (shared->lock);
    auto* info = findDevice (shared->inputs, identifier);

    if (info == nullptr || shared->takeFailure (identifier))
        return nullptr;

    // The input's thread starts here while the lock is held. That cannot deadlock, as the thread
    // first waits on its own queue, which stays empty until injectInput gets the lock.
    auto input = std::make_unique<VirtualInput> (shared, *info, callback, shared->stopReturnsAtOnce);
    shared->openInputs.push_back (input.get());
    ++shared->opens[identifier];
    return input;
}
