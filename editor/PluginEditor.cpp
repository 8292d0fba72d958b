#include "PluginEditor.h"

#include "../diagnostics/DataFolder.h"
#include "bridge/BootstrapScript.h"
#include "bridge/PagePostLimits.h"
#include "view/NavigationRules.h"
#include "window/WindowPolicy.h"

//==============================================================================
LUTEWYRMRPGAudioProcessorEditor::LUTEWYRMRPGAudioProcessorEditor (LUTEWYRMRPGAudioProcessor& p, GameSite gameSite)
    : AudioProcessorEditor (p),
      isPlugin (p.wrapperType != juce::AudioProcessor::wrapperType_Standalone),
      processor (p),
      site (std::move (gameSite)),
      bridge (p, isPlugin, [this] (const PageBridge::PageEvents& events) { return deliverToPage (events); })
{
    makeBrowser();

    const auto size = WindowPolicy::initialEditorSize (isPlugin, processor.getEditorWidth(),
                                                       processor.getEditorHeight(),
                                                       WindowPolicy::primaryUserArea());
    setSize (size.getWidth(), size.getHeight());
    setResizable (true, true);
    browser->goToGame();
    processor.getRestoreBroadcaster().addChangeListener (this);

    startTimer (devicePollTimer, devicePollIntervalMs);

    if (isPlugin)
        drainHostMidi();

    constructionComplete = true;

    if (isPlugin)
        juce::Timer::callAfterDelay (sizeRestoreDelayMs, [safeThis = SafePointer (this)]
        {
            if (safeThis != nullptr)
                safeThis->restoreSavedSize();
        });
}

LUTEWYRMRPGAudioProcessorEditor::~LUTEWYRMRPGAudioProcessorEditor()
{
    processor.getRestoreBroadcaster().removeChangeListener (this);
    processor.whenHostMidiArrives (nullptr);

    // No device may call back into a half-destroyed editor, and no page event
    // may reach the bridge once the port lists start going away.
    bridge.stopInputs();
    browser.reset();
}

//==============================================================================
void LUTEWYRMRPGAudioProcessorEditor::makeBrowser()
{
    browser = std::make_unique<GameWebView> (createBrowserOptions(), site);
    browser->onGamePageLoading   = [this] { eventKey.gameDocumentComing(); bridge.gamePageLoading(); };
    browser->onDocumentCommitted = [this] (const juce::String& url) { eventKey.documentCommitted (site.isGameAddress (url));
                                                                      forgetWaitingEvents(); };
    browser->onGamePageLoaded    = [this] { bridge.gamePageLoaded(); };
    browser->onShownAgain        = [this] { bridge.viewShownAgain(); };
    browser->onViewGone          = [this] { showNotice (ViewGoneNotice::viewGone); };
    browser->onKeptFromTheGame   = [this] { showNotice (ViewGoneNotice::keptAway); };
    addAndMakeVisible (*browser);
    ++browsersMade;
}

void LUTEWYRMRPGAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The host restored other settings (a preset, undo, A/B) while the page
    // is open. Its script carries the settings a document starts from, so the
    // view is made afresh with the restored ones; the old document's reports
    // have been ignored since the restore.
    if (processor.getNumRestores() != bridge.getDocumentRestores())
        makeViewAfresh();
}

void LUTEWYRMRPGAudioProcessorEditor::makeViewAfresh()
{
    viewGoneNotice.reset();
    eventKey.documentGone();
    forgetWaitingEvents();
    deliveryInFlight = false;
    browser.reset();
    makeBrowser();
    resized();
    browser->goToGame();
}

int LUTEWYRMRPGAudioProcessorEditor::getPostsRefused() const noexcept
{
    return postsRefused->load() + (browser != nullptr ? browser->getNumPostsDropped() : 0);
}

void LUTEWYRMRPGAudioProcessorEditor::showNotice (const juce::String& explanation)
{
    // What is left of the view is an empty area that would pass for a page
    // still loading, or a page that keeps being taken away; the player is
    // told instead, and may start a new view.
    eventKey.documentGone();
    forgetWaitingEvents();
    browser->setVisible (false);
    viewGoneNotice.reset();
    processor.getDiagnosticLog().note (DiagnosticLog::Kind::viewGone, explanation);

    viewGoneNotice = std::make_unique<ViewGoneNotice> (explanation, [safeThis = SafePointer (this)]
    {
        // The click is still under way in the notice, which this deletes.
        juce::MessageManager::callAsync ([safeThis]
        {
            if (safeThis != nullptr)
                safeThis->makeViewAfresh();
        });
    });

    addAndMakeVisible (*viewGoneNotice);
    viewGoneNotice->setBounds (getLocalBounds());
}

juce::WebBrowserComponent::Options LUTEWYRMRPGAudioProcessorEditor::createBrowserOptions()
{
    // Read before the settings: a restore in between only makes this script
    // stale at once, and the view is made again.
    const auto restores = processor.getNumRestores();

    BootstrapScript::Config config { site.getOrigin(),
                                     bridge.getPorts().getOutputNames(),
                                     bridge.getPorts().getInputNames(),
                                     std::nullopt,
                                     eventKey.getText(),
                                     eventKey.getPostPrefix() };

    if (isPlugin)
        config.instance = BootstrapScript::Instance { processor.getInstanceId(), processor.getWebState() };

    const auto script = BootstrapScript::compose (config);
    bridge.bootstrapMade (restores);

    // Only events that carry the key come from the game's own document; the
    // rest (a frame, another page) are dropped before any handler runs.
    const auto dropped = [this] (const juce::String& name)
    {
        ++droppedPageEvents;
        ++droppedPageEventsByName[name];
        processor.getDiagnosticLog().note (DiagnosticLog::Kind::pageEventDropped, name);
    };

    const auto sealed = [this, dropped] (const juce::String& name, std::function<void (const juce::var&)> handler)
    {
        return [this, dropped, name, handler = std::move (handler)] (const juce::var& event)
        {
            ++pageEventsReceived;

            if (const auto payload = eventKey.unwrap (event))
                handler (*payload);
            else
                dropped (name);
        };
    };

    // What passed the post prefix (only the bootstrap knows it) is still
    // checked before the framework parses it, on the view's reader thread:
    // no post holds more than the limits allow, and no more bytes a second
    // than the budget.
    const auto admit = [refused = postsRefused, &log = processor.getDiagnosticLog(),
                        budget = std::make_shared<PagePostLimits::ByteBudget> (PagePostLimits::bytesPerSecond)] (const juce::String& post)
    {
        if (PagePostLimits::isWithin (post)
             && budget->take (post.getNumBytesAsUTF8(), juce::Time::getMillisecondCounterHiRes()))
            return true;

        ++*refused;
        log.note (DiagnosticLog::Kind::pagePostRefused, juce::String (post.getNumBytesAsUTF8()) + " bytes");
        return false;
    };

    // WebView2 on Windows; elsewhere the platform's own engine (WebKitGTK on Linux).
    // The data folder is shared by every instance of the user, standalone or
    // plug-in, so the page's cookies and web storage survive restarts.
   #if JUCE_WINDOWS
    const auto backend = juce::WebBrowserComponent::Options::Backend::webview2;
   #else
    const auto backend = juce::WebBrowserComponent::Options::Backend::defaultBackend;
   #endif

    auto options = juce::WebBrowserComponent::Options()
        .withBackend (backend)
        .withWinWebView2Options (juce::WebBrowserComponent::Options::WinWebView2()
                                     .withUserDataFolder (userDataFolder()))
        .withContentRuleList (NavigationRules::forSite (site))        // patch 0023 (WebKitGTK only)
        .withRequiredPostPrefix (eventKey.getPostPrefix())             // patch 0029
        .withPostAdmission (admit, PagePostLimits::maxBytesWaiting)
        .withNativeIntegrationEnabled()
        .withUserScript (script)
        .withEventListener (PageEventKey::registrationEventName, [this, dropped] (const juce::var& event)
                            {
                                ++pageEventsReceived;

                                if (! eventKey.registerDocument (event))
                                    dropped (PageEventKey::registrationEventName);
                            });

    // Every event the bridge takes, each sealed with the document's key.
    auto handlers = std::make_shared<std::map<juce::String, std::function<void (const juce::var&)>>>();

    for (const auto& event : PageBridge::incomingEvents())
    {
        const auto handle = event.handle;
        (*handlers)[event.name] = sealed (event.name, [this, handle] (const juce::var& v) { handle (bridge, v); });
        options = options.withEventListener (event.name, (*handlers)[event.name]);
    }

    // The events of one of the page's tasks, in one post: each taken in
    // order, exactly as if it had come on its own (its own key checked).
    options = options.withEventListener (batchEventName, sealed (batchEventName, [handlers] (const juce::var& batch)
    {
        if (auto* events = batch.getArray())
            for (auto& event : *events)
                if (const auto handler = handlers->find (event["eventId"].toString()); handler != handlers->end())
                    handler->second (event["payload"]);
    }));

    return options;
}

//==============================================================================
void LUTEWYRMRPGAudioProcessorEditor::resized()
{
    browser->setBounds (getLocalBounds());

    if (viewGoneNotice != nullptr)
        viewGoneNotice->setBounds (getLocalBounds());

    // Only sizes the host or the user chose are remembered, and only in a plug-in.
    if (constructionComplete && isPlugin)
        processor.setEditorSize (getWidth(), getHeight());
}

void LUTEWYRMRPGAudioProcessorEditor::restoreSavedSize()
{
    const auto width = processor.getEditorWidth(), height = processor.getEditorHeight();

    if (width <= 0 || height <= 0)
        return;

    // The saved size may have been limited to the display at construction, or
    // the host may have restored another one since: apply it exactly.
    if (getWidth() != width || getHeight() != height)
        setSize (width, height);
}

//==============================================================================
void LUTEWYRMRPGAudioProcessorEditor::parentHierarchyChanged()
{
    if (windowConfigured)
        return;

    auto* window = WindowPolicy::findEnclosingWindow (*this);

    if (window == nullptr)
        return;

    windowConfigured = true;
    window->setUsingNativeTitleBar (true);
    window->setTitleBarButtonsRequired (juce::DocumentWindow::allButtons, false);
    WindowPolicy::hideOptionsButtons (window);

    juce::Timer::callAfterDelay (windowAdjustDelayMs, [safeThis = SafePointer (this)]
    {
        if (safeThis != nullptr)
            safeThis->adjustWindow();
    });
}

void LUTEWYRMRPGAudioProcessorEditor::adjustWindow()
{
    auto* window = WindowPolicy::findEnclosingWindow (*this);

    if (window == nullptr)
        return;

    // The wrapper may have rebuilt its title bar since, so look again.
    WindowPolicy::hideOptionsButtons (window);

    if (window->isFullScreen())
        return;

    const auto userArea = WindowPolicy::primaryUserArea();
    const auto target = WindowPolicy::windowTargetSize (userArea);
    const auto minimum = WindowPolicy::windowMinimumSize (target);

    window->setResizeLimits (minimum.getWidth(), minimum.getHeight(), 100000, 100000);

    if (WindowPolicy::shouldCentreWindow (window->getWidth(), window->getHeight()))
        window->centreWithSize (target.getWidth(), target.getHeight());
}

//==============================================================================
void LUTEWYRMRPGAudioProcessorEditor::timerCallback (int)
{
    bridge.pollMidiDevices();
}

//==============================================================================
// The track's messages are taken as soon as the audio thread queues them: it
// wakes this thread (at most once per drain, with no lock or allocation on its
// side), and nothing here runs on a schedule, so an idle editor costs nothing.
void LUTEWYRMRPGAudioProcessorEditor::drainHostMidi()
{
    for (;;)
    {
        bridge.drainHostMidi();

        processor.whenHostMidiArrives ([safeThis = SafePointer (this)]
        {
            if (safeThis != nullptr)
                safeThis->drainHostMidi();
        });

        // Messages queued between the drain and the arming wake nobody.
        if (! processor.hasHostMidi())
            return;
    }
}

//==============================================================================
bool LUTEWYRMRPGAudioProcessorEditor::deliverToPage (const PageBridge::PageEvents& events)
{
    // MIDI and device names are for the game's registered document only: not
    // for a page of another origin, one its server isolates, or a game
    // document still starting.
    if (browser == nullptr || ! eventKey.hasDocument())
    {
        eventsDroppedWithoutDocument += (int) events.size();
        return false;
    }

    // A hidden view takes nothing (the framework's rule).
    if (! browser->isVisible())
    {
        eventsDroppedWhileHidden += (int) events.size();
        return false;
    }

    waitingForPage.insert (waitingForPage.end(), events.begin(), events.end());
    sendWaitingEvents();
    return true;
}

void LUTEWYRMRPGAudioProcessorEditor::sendWaitingEvents()
{
    // One evaluation in flight at a time: what comes meanwhile waits and goes
    // with the next, so a page that is busy gets fewer, larger hand-overs
    // instead of a pile of them.
    if (deliveryInFlight || waitingForPage.empty())
        return;

    const auto count = std::min (waitingForPage.size(), maxEventsPerDelivery);
    const PageBridge::PageEvents events (waitingForPage.begin(), waitingForPage.begin() + (std::ptrdiff_t) count);
    waitingForPage.erase (waitingForPage.begin(), waitingForPage.begin() + (std::ptrdiff_t) count);

    deliveryInFlight = true;
    browser->evaluateJavascript (eventKey.deliveryScript (events),
                                 [safeThis = SafePointer (this), view = browser.get()] (juce::WebBrowserComponent::EvaluationResult)
                                 {
                                     // A view made afresh since starts with nothing in flight.
                                     if (safeThis == nullptr || safeThis->browser.get() != view)
                                         return;

                                     safeThis->deliveryInFlight = false;
                                     safeThis->sendWaitingEvents();
                                 });
}

void LUTEWYRMRPGAudioProcessorEditor::forgetWaitingEvents()
{
    // Numbered for, and meant for, the document that has gone.
    eventsDroppedWithoutDocument += (int) waitingForPage.size();
    waitingForPage.clear();
}
