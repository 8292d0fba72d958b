#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include "GameSite.h"
#include "LaunchPolicy.h"

#include <deque>

//==============================================================================
/** The editor's web view, kept on the game.

    - The view shows the game's origin, the origins the build allows, and the
      program's own offline page. Any other http or https address, and every
      new-window request (window.open, target="_blank"), opens in the user's
      browser, as far as LaunchPolicy lets it: once for each click or key of
      the player's; other schemes are refused.
    - When the game's own address cannot be loaded (no connection, unknown
      host, time-out, a TLS error) the view shows the offline page instead of
      the engine's error text, which tries the game's address again by itself,
      waiting longer each time. A failed load of anything else leaves the
      page as it is.
    - A document that ends up shown without having been allowed (one that
      came without a navigation decision) is replaced by the game; if that
      keeps happening, the view gives up and says so (onKeptFromTheGame).

    Message thread only, like every juce::WebBrowserComponent.
*/
class GameWebView final : public juce::WebBrowserComponent
{
public:
    /** Opens an address in the user's browser; replaceable for tests. */
    using BrowserLauncher = std::function<void (const juce::String& address)>;

    GameWebView (const Options& options, GameSite site, BrowserLauncher launcher = {});

    /** Loads the game page. */
    void goToGame();

    /** Called when a new document of the game is about to replace the page,
        and when a page of the game has finished loading.
    */
    std::function<void()> onGamePageLoading, onGamePageLoaded;

    /** Called when the view has committed to a new document, whatever it is
        (the game's, another's, the offline page), before that document runs
        anything.
    */
    std::function<void (const juce::String& url)> onDocumentCommitted;

    /** Called when the view is made visible again after it was hidden: the
        framework hands a hidden view no events.
    */
    std::function<void()> onShownAgain;

    /** Called once when the process that shows the page has gone (it could
        not be started, crashed or was killed): this view shows nothing more,
        and only a new one starts another (patch 0028).
    */
    std::function<void()> onViewGone;

    /** Called instead of putting the game back yet again, when something in
        the page keeps taking the view away from it (more than
        maxGameRestoresPerMinute times a minute).
    */
    std::function<void()> onKeptFromTheGame;

    static constexpr int maxGameRestoresPerMinute = 3;

    /** How many loads have failed so far (the game's or any other), how many
        times the offline page was put up for them, how many addresses went to
        the user's browser, and how many of the engine's downloads were
        refused; for tests.
    */
    int getLoadFailures() const noexcept        { return loadFailures; }
    int getOfflinePagesShown() const noexcept   { return offlinePagesShown; }
    int getBrowserLaunches() const noexcept     { return browserLaunches; }
    int getDownloadsRefused() const noexcept    { return downloadsRefused; }
    int getGameRestores() const noexcept        { return gameRestores; }

    /** Opens an http or https address with the system's handler (xdg-open on Linux). */
    static void openInSystemBrowser (const juce::String& address);

private:
    bool pageAboutToLoad (const juce::String& newURL) override;
    void pageCommitted (const juce::String& url) override;
    void pageFinishedLoading (const juce::String& url) override;
    bool pageLoadFailed (const juce::String& url, const juce::String& errorInfo) override;
    void newWindowAttemptingToLoad (const juce::String& newURL) override;
    void pageLoadStopped (const juce::String& url) override;
    void userInputInPage() override;
    void downloadRefused (const juce::String& url) override;
    void visibilityChanged() override;
    void viewProcessHasGone() override;

    bool isOwnPage (const juce::String& url) const;
    void launchIfAsked (const juce::String& url);
    void showOfflinePage (const juce::String& errorInfo);
    void putTheGameBack();

    const GameSite site;
    const BrowserLauncher launchInBrowser;
    LaunchPolicy launchPolicy;

    /** Where the view stands with the game, as its loads finish.

        loadingGame:  goToGame() was called and the game has not loaded since
                      (pages of allowed origins on the way, a sign-in say, do
                      not change that); a failure of the game's address
                      brings up the offline page.
        offlinePage:  the offline page is shown; it loads the game by itself.
        gameShown:    a game document has loaded.
        elsewhere:    after that, a page of an allowed origin.
    */
    enum class Stage { loadingGame, offlinePage, gameShown, elsewhere };

    Stage stage = Stage::loadingGame;
    bool loadHasJustFailed = false;     // the next "finished" is the failed load's own: not a page

    juce::String offlinePageAddress, committedAddress;
    std::deque<double> gameRestoreTimes;
    int failuresInARow = 0, loadFailures = 0, offlinePagesShown = 0, browserLaunches = 0, gameRestores = 0, downloadsRefused = 0;
};
