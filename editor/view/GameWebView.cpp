#include "GameWebView.h"

#include "OfflinePage.h"

namespace
{
    double nowMs()     { return juce::Time::getMillisecondCounterHiRes(); }
}

GameWebView::GameWebView (const Options& options, GameSite s, BrowserLauncher launcher)
    : WebBrowserComponent (options),
      site (std::move (s)),
      launchInBrowser (launcher != nullptr ? std::move (launcher) : BrowserLauncher (openInSystemBrowser))
{
}

void GameWebView::goToGame()
{
    stage = Stage::loadingGame;
    goToURL (site.pageAddress);
}

void GameWebView::openInSystemBrowser (const juce::String& address)
{
    // The address as the page gave it: juce::URL would re-encode its query.
    // (On Linux, JUCE's launcher quotes it for the shell: patch 0017.)
    juce::Process::openDocument (address, {});
}

bool GameWebView::isOwnPage (const juce::String& url) const
{
    return url == "about:blank" || (offlinePageAddress.isNotEmpty() && url == offlinePageAddress);
}

void GameWebView::launchIfAsked (const juce::String& url)
{
    // A page the player is looking at, or the offline page's own links: the
    // game's or an allowed origin's document, shown.
    const auto pageShown = isVisible() && stage != Stage::offlinePage
                        && site.classify (committedAddress) == GameSite::Navigation::showInView;

    if (site.classify (url) == GameSite::Navigation::refuse || ! launchPolicy.allowLaunch (nowMs(), pageShown))
        return;

    ++browserLaunches;
    launchInBrowser (url);
}

//==============================================================================
bool GameWebView::pageAboutToLoad (const juce::String& newURL)
{
    if (isOwnPage (newURL))
        return true;

    switch (site.classify (newURL))
    {
        case GameSite::Navigation::showInView:
            if (site.isGameAddress (newURL) && onGamePageLoading != nullptr)
                onGamePageLoading();

            return true;

        case GameSite::Navigation::openInBrowser:
            launchIfAsked (newURL);
            return false;

        case GameSite::Navigation::refuse:
            break;
    }

    return false;
}

void GameWebView::pageCommitted (const juce::String& url)
{
    committedAddress = url;

    if (onDocumentCommitted != nullptr)
        onDocumentCommitted (url);
}

void GameWebView::pageFinishedLoading (const juce::String& url)
{
    // A failed load also "finishes"; the offline page that follows counts.
    if (std::exchange (loadHasJustFailed, false))
        return;

    const auto isOfflinePage = offlinePageAddress.isNotEmpty() && url == offlinePageAddress;

    // What is shown decides, whatever was decided before: a document that is
    // neither the game's, an allowed origin's nor our own (one that came
    // without a decision, say a frame sending the page to about:blank) is
    // replaced by the game.
    const auto isGame = site.isGameAddress (url);
    const auto isAllowed = ! isGame && site.classify (url) == GameSite::Navigation::showInView;

    if (! (isGame || isAllowed || isOfflinePage))
    {
        putTheGameBack();
        return;
    }

    if (isOfflinePage)
        stage = Stage::offlinePage;
    else if (isGame)
        stage = Stage::gameShown;
    else if (stage == Stage::gameShown || stage == Stage::elsewhere)
        stage = Stage::elsewhere;
    else
        stage = Stage::loadingGame;     // an allowed page on the game's way in

    if (isGame && onGamePageLoaded != nullptr)
        onGamePageLoaded();

    if (isGame || isAllowed)
        failuresInARow = 0;
}

void GameWebView::putTheGameBack()
{
    const auto now = nowMs();

    while (! gameRestoreTimes.empty() && now - gameRestoreTimes.front() >= 60000.0)
        gameRestoreTimes.pop_front();

    // Something keeps taking the view away (a frame, over and over): loading
    // the game again each time would lose the player's page each time.
    if ((int) gameRestoreTimes.size() >= maxGameRestoresPerMinute)
    {
        if (onKeptFromTheGame != nullptr)
            onKeptFromTheGame();

        return;
    }

    gameRestoreTimes.push_back (now);
    ++gameRestores;
    goToGame();
}

bool GameWebView::pageLoadFailed (const juce::String& url, const juce::String& errorInfo)
{
    ++loadFailures;

    // The offline page stands in for the game's own address only. Any other
    // failed load (a dead link, a sign-in page that is down) leaves what is
    // shown as it is: the engine keeps the current document when a load fails.
    if (! site.isGameAddress (url) || ! (stage == Stage::loadingGame || stage == Stage::offlinePage))
        return false;

    showOfflinePage (errorInfo);
    return false;       // not the engine's own error text
}

void GameWebView::showOfflinePage (const juce::String& errorInfo)
{
    loadHasJustFailed = true;
    ++failuresInARow;

    // It tries the game's own address again, whatever was loading.
    const auto page = OfflinePage::compose (OfflinePage::getTemplate(), site.pageAddress, errorInfo,
                                            OfflinePage::retryDelaySeconds (failuresInARow));

    offlinePageAddress = OfflinePage::toDataAddress (page);
    ++offlinePagesShown;
    goToURL (offlinePageAddress);
}

void GameWebView::newWindowAttemptingToLoad (const juce::String& newURL)
{
    // On Linux, window.open reaches this only with patch 0019.
    // A new window never opens inside the game's view.
    launchIfAsked (newURL);
}

void GameWebView::pageLoadStopped (const juce::String& url)
{
    // The engine stopped one of the page's own loads before its request (see
    // NavigationRules, and patch 0023 for this callback): an address
    // elsewhere, or one of the game's or an allowed origin's that redirected
    // elsewhere (the engine does not say where to). The user's browser can
    // follow either; the view stays as it is.
    if (site.isGameAddress (url) && (stage == Stage::loadingGame || stage == Stage::offlinePage))
    {
        // The game's own page sent the view away as it loaded.
        ++loadFailures;
        showOfflinePage ("The game's address sent the view to another site.");
        return;
    }

    launchIfAsked (url);
}

void GameWebView::userInputInPage()
{
    launchPolicy.userInput (nowMs());
}

void GameWebView::downloadRefused (const juce::String&)
{
    // The page saves files only through "fileDownload"; the engine's own
    // downloads were cancelled before a byte was written (patch 0021).
    ++downloadsRefused;
}

void GameWebView::visibilityChanged()
{
    WebBrowserComponent::visibilityChanged();

    if (isVisible() && onShownAgain != nullptr)
        onShownAgain();
}

void GameWebView::viewProcessHasGone()
{
    if (onViewGone != nullptr)
        onViewGone();
}
