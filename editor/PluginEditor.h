#pragma once

#include "../processor/PluginProcessor.h"
#include "view/GameWebView.h"
#include "view/ViewGoneNotice.h"
#include "bridge/PageBridge.h"
#include "bridge/PageEventKey.h"

#include <map>

//==============================================================================
/** The whole user interface: one web view showing the game page.

    The page gets the MIDI port lists, the Web MIDI shim and (in a plug-in) its
    instance id and saved settings from a script injected before its own; its
    events go to the PageBridge. Only the game's own top-level document gets
    that script, only events carrying its key reach the bridge, and only it
    is sent anything (PageEventKey). In the standalone application the editor
    also gives the wrapper's window a native title bar and hides its
    "Options" button.
*/
class LUTEWYRMRPGAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                              private juce::MultiTimer,
                                              private juce::ChangeListener
{
public:
    explicit LUTEWYRMRPGAudioProcessorEditor (LUTEWYRMRPGAudioProcessor&, GameSite site = GameSite::builtIn());
    ~LUTEWYRMRPGAudioProcessorEditor() override;

    void resized() override;
    void parentHierarchyChanged() override;

    GameWebView& getBrowser() noexcept                  { return *browser; }
    PageBridge& getBridge() noexcept                    { return bridge; }

    /** Page events that reached the editor, and those of them dropped for
        want of the key (a frame, another page); for tests.
    */
    int getPageEventsReceived() const noexcept          { return pageEventsReceived; }
    int getDroppedPageEvents() const noexcept           { return droppedPageEvents; }

    /** Those dropped of one event name. A document that has just been left
        may still have events of its own on the way (the shim's clock
        questions), dropped as they arrive; counting by name tells them apart.
    */
    int getDroppedPageEvents (const juce::String& eventName) const
    {
        const auto it = droppedPageEventsByName.find (eventName);
        return it != droppedPageEventsByName.end() ? it->second : 0;
    }

    /** Events for the page that were dropped because the view was hidden,
        and because no game document had registered (another page was shown,
        the game's document was still starting, or the view had gone).
    */
    int getEventsDroppedWhileHidden() const noexcept    { return eventsDroppedWhileHidden; }
    int getEventsDroppedWithoutDocument() const noexcept { return eventsDroppedWithoutDocument; }

    /** Posts from the page the host refused before reading them: past the
        limits of one post (PagePostLimits), past the budget of bytes a second,
        or past what may wait for the message thread. Any thread.
    */
    int getPostsRefused() const noexcept;

    /** Web views made so far: one, and one more for each host restore that
        changed the page's settings while the editor was open, and for each
        "Try again" after the view's process had gone.
    */
    int getBrowsersMade() const noexcept                { return browsersMade; }

    /** The plain message shown in place of the web view once the process
        that showed the page has gone, or something in the page kept it away
        from the game; null while the view stands.
    */
    ViewGoneNotice* getViewGoneNotice() noexcept        { return viewGoneNotice.get(); }

    static constexpr int devicePollTimer = 0, devicePollIntervalMs = 2000;
    static constexpr int sizeRestoreDelayMs = 300, windowAdjustDelayMs = 250;

    /** Events handed to the page in one evaluation at most: none so large
        that the page stalls on a single script.
    */
    static constexpr size_t maxEventsPerDelivery = 256;

    /** The page's events of one task, in one post (see page/host/bootstrap.js). */
    static constexpr const char* batchEventName = "lwBatch";

private:
    void timerCallback (int timerID) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void makeBrowser();
    void makeViewAfresh();
    void showNotice (const juce::String& explanation);
    juce::WebBrowserComponent::Options createBrowserOptions();
    void restoreSavedSize();
    void adjustWindow();
    void drainHostMidi();
    bool deliverToPage (const PageBridge::PageEvents& events);
    void sendWaitingEvents();
    void forgetWaitingEvents();

    bool windowConfigured = false;
    bool constructionComplete = false;
    int pageEventsReceived = 0, droppedPageEvents = 0, browsersMade = 0;
    int eventsDroppedWhileHidden = 0, eventsDroppedWithoutDocument = 0;
    std::map<juce::String, int> droppedPageEventsByName;
    const bool isPlugin;
    LUTEWYRMRPGAudioProcessor& processor;
    const GameSite site;
    PageEventKey eventKey;

    // Posts refused before they were read, counted on the view's reader
    // thread; shared with the admission each view is made with.
    std::shared_ptr<std::atomic<int>> postsRefused = std::make_shared<std::atomic<int>> (0);

    // Holds the port lists; declared before the browser, so it outlives it.
    PageBridge bridge;
    std::unique_ptr<GameWebView> browser;

    // Events for the page behind the one evaluation in flight, in order.
    PageBridge::PageEvents waitingForPage;
    bool deliveryInFlight = false;
    std::unique_ptr<ViewGoneNotice> viewGoneNotice;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LUTEWYRMRPGAudioProcessorEditor)
};
