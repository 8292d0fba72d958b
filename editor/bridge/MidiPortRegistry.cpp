/*
 * Keeps numbered port records in step with the system's devices, opening a device only when its
 * port is used. After a change, refresh rebuilds the records and then renews what is derived from
 * them: the name and identifier lists, and the snapshot findInputIdentifier searches. That
 * snapshot holds bare device pointers, so openInput and refresh publish a new one when they change
 * which inputs are open.
 */
#include "MidiPortRegistry.h"

MidiPortRegistry::MidiPortRegistry (MidiDevices& d, bool plugin)
    : devices (d), isPlugin (plugin)
{
    for (auto& info : devices.getAvailableOutputs())
        outputPorts.push_back ({ info.identifier, info.name, nullptr });

    if (isPlugin)
    {
        inputPorts.push_back ({ hostTrackIdentifier, hostTrackName, nullptr });
    }
    else
    {
        for (auto& info : devices.getAvailableInputs())
            inputPorts.push_back ({ info.identifier, info.name, nullptr });
    }

    // The first snapshot has to exist before any lookup, because findInputIdentifier dereferences
    // it without a null check.
    publishInputs();
    refreshNameLists();
}

MidiPortRegistry::~MidiPortRegistry()
{
    stopInputs();

    // Inputs go first, then outputs, each closing its open devices.
    inputPorts.clear();
    // This gives up only the registry's share of each output; a device also held elsewhere closes
    // with its last holder.
    outputPorts.clear();
}

void MidiPortRegistry::refreshNameLists()
{
    outputNames.clear();
    outputIdentifiers.clear();
    inputNames.clear();
    inputIdentifiers.clear();

    for (auto& port : outputPorts)
    {
        outputNames.add (port.name);
        outputIdentifiers.add (port.identifier);
    }

    for (auto& port : inputPorts)
    {
        inputNames.add (port.name);
        inputIdentifiers.add (port.identifier);
    }
}

// The port must be in range. A failed open leaves null in the record, so the next call tries
// again. The reference points into outputPorts and ends with the next rebuild; copy the shared_ptr
// to keep the device longer.
const std::shared_ptr<MidiOutputDevice>& MidiPortRegistry::getOrOpenOutput (int port)
{
    auto& record = outputPorts[(size_t) port];

    if (record.device == nullptr)
        record.device = devices.openOutput (record.identifier);

    return record.device;
}

void MidiPortRegistry::openInput (int port, MidiInputDeviceCallback& callback)
{
    auto& record = inputPorts[(size_t) port];

    if (record.identifier == hostTrackIdentifier || record.device != nullptr)
        return;

    record.device = devices.openInput (record.identifier, callback);

    if (record.device == nullptr)
        return;

    // Published before starting, so the device's first message finds its port.
    publishInputs();
    record.device->start();
}

juce::String MidiPortRegistry::findInputIdentifier (const MidiInputDevice* device) const
{
    // The local shared_ptr keeps this snapshot alive through the loop, even if publishInputs
    // replaces it meanwhile.
    const auto snapshot = std::atomic_load (&inputSnapshot);

    // Unopened ports are listed with a null pointer, so without the null test a null device would
    // match the first of them.
    for (auto& [openDevice, identifier] : *snapshot)
        if (openDevice == device && device != nullptr)
            return identifier;

    return {};
}

void MidiPortRegistry::publishInputs()
{
    // A new vector each time, since a device thread may still be walking the old one.
    auto snapshot = std::make_shared<InputSnapshot>();

    for (auto& port : inputPorts)
        snapshot->emplace_back (port.device.get(), port.identifier);

    std::atomic_store (&inputSnapshot, std::shared_ptr<const InputSnapshot> (std::move (snapshot)));
}

bool MidiPortRegistry::listsDiffer (const juce::Array<juce::MidiDeviceInfo>& outputs,
                                    const juce::Array<juce::MidiDeviceInfo>& inputs) const
{
    // Counts first, then identifiers position by position; names never count.
    if ((size_t) outputs.size() != outputPorts.size())
        return true;

    // A plug-in has one input record but is compared with an empty array, so counting inputs there
    // would report a change on every call.
    if (! isPlugin && (size_t) inputs.size() != inputPorts.size())
        return true;

    // Order matters because a port's number is its position: A, B turning into B, A differs at
    // index 0.
    for (int i = 0; i < outputs.size(); ++i)
        if (outputs[i].identifier != outputPorts[(size_t) i].identifier)
            return true;

    if (! isPlugin)
        for (int i = 0; i < inputs.size(); ++i)
            if (inputs[i].identifier != inputPorts[(size_t) i].identifier)
                return true;

    return false;
}

template <typename Port>
static std::vector<Port> rebuild (const juce::Array<juce::MidiDeviceInfo>& current, std::vector<Port>& old)
{
    // With A open, old records A, B and a current list B, C, A give B and C without a device and A
    // with its open one.
    std::vector<Port> ports;

    for (auto& info : current)
    {
        Port port { info.identifier, info.name, nullptr };

        // Only the first old record with this identifier is considered, so a
        // duplicate identifier takes the device over once.
        auto match = std::find_if (old.begin(), old.end(),
                                   [&] (const Port& p) { return p.identifier == info.identifier; });

        if (match != old.end())
            port.device = std::move (match->device);

        ports.push_back (std::move (port));
    }

    return ports;
}

bool MidiPortRegistry::refresh()
{
    const auto outputs = devices.getAvailableOutputs();
    const auto inputs = isPlugin ? juce::Array<juce::MidiDeviceInfo>() : devices.getAvailableInputs();

    // On false nothing has been touched, so port numbers and references stay valid.
    if (! listsDiffer (outputs, inputs))
        return false;

    // Outputs whose device has gone are closed when the old list is destroyed.
    outputPorts = rebuild (outputs, outputPorts);

    if (! isPlugin)
    {
        // An input whose device has gone is stopped and closed before anything
        // else changes, so it cannot deliver into the new numbering.
        std::vector<std::unique_ptr<MidiInputDevice>> vanished;

        for (auto& port : inputPorts)
        {
            const auto stillThere = std::any_of (inputs.begin(), inputs.end(),
                                                 [&] (const juce::MidiDeviceInfo& info)
                                                 { return info.identifier == port.identifier; });

            if (port.device != nullptr && ! stillThere)
            {
                port.device->stop();
                vanished.push_back (std::move (port.device));
            }
        }

        if (! vanished.empty())
        {
            // The vanished devices still exist here, but their records now hold null. Publishing
            // first takes their pointers out of the snapshot before they are destroyed, so a later
            // device at the same address cannot be taken for the old port.
            publishInputs();
            vanished.clear();
        }

        // Devices carried over keep running at the same address, so the previous snapshot still
        // answers correctly for them until the new one is published.
        inputPorts = rebuild (inputs, inputPorts);
        publishInputs();
    }

    refreshNameLists();
    return true;
}

// Stopped devices stay in their records, so openInput, which returns early for a port that has a
// device, does not start them again.
void MidiPortRegistry::stopInputs()
{
    for (auto& port : inputPorts)
        if (port.device != nullptr)
            port.device->stop();
}
