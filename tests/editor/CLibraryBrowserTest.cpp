// The library browser: filtering, views, stars, choosing, keys, drawing.
#include "../support/MessagePump.h"
#include "EditorTestSupport.h"

#include <CLibraryBrowser.h>
#include <gtest/gtest.h>

#include <vector>

using orvel::test::mouseAt;

namespace
{
CLibraryEntry entry (
    juce::String path, juce::String fileName, juce::String storedName, juce::String folder, bool missing = false)
{
    // The values go in by position, so their order must follow the fields of CLibraryEntry.
    return { std::move (path), std::move (fileName), std::move (storedName), std::move (folder), missing };
}

// The numbers are chosen so that natural and plain order differ: as plain text "Horn 10" sorts
// before "Horn 2", and "Strings 10" before "Strings 2". The preset's path is that of its bank with
// "#0:5" added.
const juce::String horn2 = "/lib/Brass/Horns/Horn 2.qrx", horn10 = "/lib/Brass/Horns/Horn 10.qrx",
                   trumpet = "/lib/Brass/Trumpet.qrx", piano = "/lib/Keys/Piano.qrx", preset = "/lib/Keys/Bank.sf2#0:5",
                   cello = "/lib/Strings 2/Cello.qrx", viola = "/lib/Strings 10/Viola.qrx", organ = "/lib/Organ.qrx";

// Tests count on there being eight entries, on the piano alone having samples missing, on the
// preset having no stored name and on the organ lying outside any folder.
std::vector<CLibraryEntry> library()
{
    // Given out of order, with a stray slash in one folder.
    return {
        entry (organ, "Organ.qrx", "Church Organ", ""),
        entry (viola, "Viola.qrx", "Viola", "Strings 10"),
        entry (horn10, "Horn 10.qrx", "French Horn", "Brass/Horns/"),
        entry (trumpet, "Trumpet.qrx", "Bright Trumpet", "Brass"),
        entry (piano, "Piano.qrx", "Grand", "Keys", true),
        entry (horn2, "Horn 2.qrx", "Horn 2", "Brass/Horns"),
        entry (preset, "000:005 Piano", "", "Keys/Bank.sf2"),
        entry (cello, "Cello.qrx", "Cello", "Strings 2"),
    };
}

struct CLibraryBrowserTest : public ::testing::Test
{
    // Googletest makes a new fixture for each test, so each starts from this library with no
    // search, favourites or recent paths carried over.
    CLibraryBrowserTest() { browser.setEntries (library()); }

    // Walks the items depth first from the root, not the rows on screen, so entries in closed
    // folders are found as well. Tests look a row up again after changing the entries or the
    // search rather than keep the pointer.
    juce::TreeViewItem* item (const juce::String& uniqueName)
    {
        // A std::function, because the lambda has to call itself by name.
        const std::function<juce::TreeViewItem*(juce::TreeViewItem*)> find = [&] (juce::TreeViewItem* at)
        {
            if (at->getUniqueName() == uniqueName)
                return at;
            for (int i = 0; i < at->getNumSubItems(); ++i)
                if (auto* found = find (at->getSubItem (i)))
                    return found;
            // The cast makes this return the same type as the others; a bare nullptr would stop
            // the lambda's return type from being deduced.
            return (juce::TreeViewItem*) nullptr;
        };
        auto* found = find (browser.getTree().getRootItem());
        // An ASSERT can't be used in a function that returns a value, so a missing row is reported
        // here and null still goes back to the caller.
        EXPECT_NE (found, nullptr) << uniqueName;
        return found;
    }

    // Entries are named "e:" and their path, folders "f:" and theirs. The root is "f:" alone.
    juce::TreeViewItem* row (const juce::String& path) { return item ("e:" + path); }

    /** A row's children's names, in order. */
    juce::StringArray childrenOf (const juce::String& uniqueName)
    {
        juce::StringArray names;
        auto* parent = item (uniqueName);
        // With no such parent the list stays empty; item() has already reported the failure.
        for (int i = 0; parent != nullptr && i < parent->getNumSubItems(); ++i)
            names.add (parent->getSubItem (i)->getUniqueName());
        return names;
    }

    // Calls the row's handlers directly, so no window is needed. The x position decides whether
    // the star or the name is hit.
    void click (juce::TreeViewItem* at, float x, int clicks = 1)
    {
        ASSERT_NE (at, nullptr);
        auto& tree = browser.getTree();
        // A double click sends only the double-click event, without the single click that comes
        // before it when a real mouse is used.
        if (clicks == 1)
            at->itemClicked (mouseAt (tree, x, 5.0f));
        else
            at->itemDoubleClicked (mouseAt (tree, x, 5.0f, { x, 5.0f }, clicks));
    }

    // Half a row height from the left edge falls on the star; nameX() at three row heights lies
    // well to the right of it. Both follow the row height, so a new height needs no change here.
    float starX() const { return (float) browser.getRowHeight() / 2.0f; }
    float nameX() const { return (float) browser.getRowHeight() * 3.0f; }

    CLibraryBrowser browser;
};

// Used for any expected list of strings, row names and recorded calls as well as paths.
// StringArray compares in order, so these checks cover the sorting too.
juce::StringArray paths (std::initializer_list<juce::String> list)
{
    return juce::StringArray (list.begin(), (int) list.size());
}
} // namespace

// ---------------------------------------------------------------------------
// The tree

TEST_F (CLibraryBrowserTest, treeGroupsByFolderInNaturalOrder)
{
    // Folders before entries, "2" before "10"; a bank's presets in the
    // bank's node; a trailing slash makes no second folder.
    EXPECT_EQ (browser.getVisiblePaths(), paths ({ horn2, horn10, trumpet, preset, piano, cello, viola, organ }));
    EXPECT_EQ (childrenOf ("f:"), paths ({ "f:Brass", "f:Keys", "f:Strings 2", "f:Strings 10", "e:" + organ }));
    // Brass holds a folder and an entry of its own, and the folder comes first although "Horns"
    // and "Trumpet" would sort that way anyway; Keys below shows the same with a bank.
    EXPECT_EQ (childrenOf ("f:Brass"), paths ({ "f:Brass/Horns", "e:" + trumpet }));
    EXPECT_EQ (childrenOf ("f:Keys"), paths ({ "f:Keys/Bank.sf2", "e:" + piano }));
    // The count goes through subfolders: the two horns in Brass/Horns and the trumpet beside them.
    EXPECT_EQ (item ("f:Brass")->getAccessibilityName(), "Brass, folder, 3 instruments");

    // Closed folders: only the top level takes rows.
    EXPECT_EQ (browser.getTree().getNumRowsInTree(), 5);
    EXPECT_EQ (browser.getEmptyText(), "");
}

TEST_F (CLibraryBrowserTest, searchFiltersByEveryWordInNameStoredNameOrFolder)
{
    struct Case
    {
        const char* search;
        juce::StringArray visible;
    };
    // Words are matched one by one, each against any of the three texts. For "keys piano" the
    // preset has "Keys" in its folder and "Piano" in its file name. For "horn trumpet" each word
    // finds something, but no entry has both.
    const Case cases[] = {
        { "horn", paths ({ horn2, horn10 }) }, { "HORN 10", paths ({ horn10 }) }, // every word, any case
        { "french", paths ({ horn10 }) },                                         // the stored name
        { "keys piano", paths ({ preset, piano }) },                              // folder and file name together
        { "  church   organ ", paths ({ organ }) },                               // spaces around and between words
        { "strings", paths ({ cello, viola }) },                                  // folders alone
        { "bank.sf2", paths ({ preset }) },                                       // the bank's node
        { "horn trumpet", {} },                                                   // words match one entry, not two
    };
    for (const auto& c : cases)
    {
        // Each search replaces the one before without clearing it, so a filter must start from the
        // whole library and not from the rows left by the last one.
        browser.setSearchText (c.search);
        EXPECT_EQ (browser.getVisiblePaths(), c.visible) << c.search;
    }

    // Only folders holding matches show, and they open.
    browser.setSearchText ("piano");
    EXPECT_EQ (browser.getTree().getNumRowsInTree(), 4); // Keys, Bank.sf2 and the two entries

    // A search with no match names the text in the message, unlike an empty library, which has its
    // own message.
    browser.setSearchText ("xyz");
    EXPECT_TRUE (browser.getVisiblePaths().isEmpty());
    EXPECT_EQ (browser.getEmptyText(), "Nothing matches \"xyz\"");

    // An empty string takes the filter away, so all eight entries count as visible again, even
    // those in closed folders.
    browser.setSearchText ({});
    EXPECT_EQ (browser.getVisiblePaths().size(), 8);
    EXPECT_EQ (browser.getEmptyText(), "");
}

TEST_F (CLibraryBrowserTest, clearingTheSearchGivesBackTheFoldersTheUserOpened)
{
    // Only Brass is opened by hand. The search for "piano" then opens Keys, and that must be
    // undone when the search ends, while Brass must come back open although the search hid it.
    item ("f:Brass")->setOpen (true);
    browser.setSearchText ("piano");
    browser.setSearchText ({});
    EXPECT_TRUE (item ("f:Brass")->isOpen());
    EXPECT_FALSE (item ("f:Keys")->isOpen());
    EXPECT_FALSE (item ("f:Brass/Horns")->isOpen());
}

TEST_F (CLibraryBrowserTest, newEntriesKeepSearchViewSelectionAndOpenFolders)
{
    item ("f:Brass")->setOpen (true);
    auto more = library();
    // Given last, but natural order puts it between Horn 2 and Horn 10, so it also shows that new
    // entries are sorted in.
    more.push_back (entry ("/lib/Brass/Horns/Horn 3.qrx", "Horn 3.qrx", "", "Brass/Horns"));

    browser.setSearchText ("horn");
    // The selection is made while the search is active, and horn10 is not the first match. Falling
    // back to the first match after the update would therefore show up as horn2.
    ASSERT_TRUE (browser.selectPath (horn10));
    browser.setEntries (more);
    EXPECT_EQ (browser.getSearchText(), "horn");
    EXPECT_EQ (browser.getVisiblePaths(), paths ({ horn2, "/lib/Brass/Horns/Horn 3.qrx", horn10 }));
    EXPECT_EQ (browser.getSelectedPath(), horn10);

    browser.setSearchText ({});
    // Brass was opened before the search, so that state has to outlast both the search and the new
    // entries given during it.
    EXPECT_TRUE (item ("f:Brass")->isOpen());

    browser.setView (CLibraryBrowser::View::recent);
    browser.setEntries (library());
    EXPECT_EQ (browser.getView(), CLibraryBrowser::View::recent);
}

// ---------------------------------------------------------------------------
// Views

TEST_F (CLibraryBrowserTest, favouritesAndRecentAreFilteredFlatLists)
{
    using View = CLibraryBrowser::View;
    // The last path is not in the library, so there is no entry to take names from.
    browser.setFavourites (paths ({ trumpet, organ, "/elsewhere/Solo.qrx" }));
    // The piano comes twice, and only its first place counts. The rest keep the order given, since
    // this list runs by recency and not by name.
    browser.setRecent (paths ({ piano, horn10, piano, "/elsewhere/Solo.qrx", cello }));

    browser.setView (View::favourites);
    // The tab buttons have to follow a view set from code, not only a click on them.
    EXPECT_TRUE (browser.getTabButton (View::favourites).getToggleState());
    EXPECT_FALSE (browser.getTabButton (View::all).getToggleState());
    // By file name; a path outside the library shows by its file name.
    EXPECT_EQ (browser.getVisiblePaths(), paths ({ organ, "/elsewhere/Solo.qrx", trumpet }));
    EXPECT_EQ (row ("/elsewhere/Solo.qrx")->getAccessibilityName(), "Solo.qrx, favourite");
    EXPECT_EQ (browser.getTree().getNumRowsInTree(), 3); // no folder rows

    browser.setView (View::recent);
    EXPECT_EQ (browser.getVisiblePaths(), paths ({ piano, horn10, "/elsewhere/Solo.qrx", cello }));
    // Each of the four has an "o" somewhere in its name: Piano, Horn, Solo and Cello. The filter
    // leaves the order alone and reaches the path outside the library too.
    browser.setSearchText ("o");
    EXPECT_EQ (browser.getVisiblePaths(), paths ({ piano, horn10, "/elsewhere/Solo.qrx", cello }));
    // Only the French horn's folder contains this word, so the folder is searched even though the
    // flat list shows none.
    browser.setSearchText ("brass");
    EXPECT_EQ (browser.getVisiblePaths(), paths ({ horn10 }));

    // A new list arrives while "brass" is still the search, so the cello stays hidden until the
    // search is cleared below.
    browser.setRecent (paths ({ cello, horn10 }));
    EXPECT_EQ (browser.getVisiblePaths(), paths ({ horn10 }));
    browser.setSearchText ({});
    EXPECT_EQ (browser.getVisiblePaths(), paths ({ cello, horn10 }));
}

TEST_F (CLibraryBrowserTest, emptyStatesSayWhatToDo)
{
    using View = CLibraryBrowser::View;
    struct Case
    {
        View view;
        const char* search;
        juce::String message;
    };
    const auto ellipsis = juce::String::charToString ((juce::juce_wchar) 0x2026);
    // Built from the character's code, which keeps the source plain ASCII.
    const Case cases[] = {
        { View::all, "", "No instruments yet: Add folder" + ellipsis + " or Open file" + ellipsis },
        { View::favourites, "", "No favourites yet: click a star to add one" },
        { View::recent, "", "Nothing opened yet" },
        { View::recent, "horn", "Nothing opened yet" }, // a search in an empty list says why it is empty
    };
    // The fixture has filled the library, so it is emptied here. Favourites and recent paths were
    // never set and need no clearing.
    browser.setEntries ({});
    for (const auto& c : cases)
    {
        // The view and the search are set anew for every case, so none depends on what the one
        // before left behind.
        browser.setView (c.view);
        browser.setSearchText (c.search);
        EXPECT_EQ (browser.getEmptyText(), c.message) << (int) c.view;
        EXPECT_TRUE (browser.getVisiblePaths().isEmpty());
    }
}

// ---------------------------------------------------------------------------
// Stars and choosing

TEST_F (CLibraryBrowserTest, theStarTogglesAFavourite)
{
    std::vector<std::pair<juce::String, bool>> calls;
    // The callback only records. isFavourite() below changes all the same, so the browser updates
    // its own state and does not wait for its owner to call setFavourites().
    browser.onFavouriteChanged
        = [&] (const juce::String& path, bool favourite) { calls.emplace_back (path, favourite); };

    browser.setSearchText ("trumpet");
    click (row (trumpet), starX());
    EXPECT_TRUE (browser.isFavourite (trumpet));
    click (row (trumpet), nameX()); // the name only selects
    click (row (trumpet), starX());
    EXPECT_FALSE (browser.isFavourite (trumpet));

    // F toggles the selected entry while the list has the focus.
    browser.setSearchText ({});
    // The search has to be cleared first, as "trumpet" hides the organ.
    ASSERT_TRUE (browser.selectPath (organ));
    EXPECT_TRUE (browser.keyPressed (juce::KeyPress ('f')));

    // Three calls for four actions: the click on the name adds none.
    const std::vector<std::pair<juce::String, bool>> expected { { trumpet, true }, { trumpet, false },
        { organ, true } };
    EXPECT_EQ (calls, expected);
}

TEST_F (CLibraryBrowserTest, unstarringInFavouritesKeepsTheRowUntilTheViewChanges)
{
    // The window answers the callback by setting the favourites at once,
    // from inside the click.
    browser.onFavouriteChanged = [&] (const juce::String& path, bool favourite)
    {
        // Starts from both paths each time, so starring the organ again puts it back, while
        // removing its star leaves only the trumpet.
        auto now = paths ({ organ, trumpet });
        if (! favourite)
            now.removeString (path);
        // The list shrinks while the click on one of its rows is still being handled. Dropping
        // that row at once would destroy the item whose handler is running.
        browser.setFavourites (now);
    };
    browser.setFavourites (paths ({ organ, trumpet }));
    browser.setView (CLibraryBrowser::View::favourites);

    // The favourites no longer hold the organ after this, yet its row stays in the list. Clicking
    // the star again therefore works on a row that is still there.
    click (row (organ), starX());
    EXPECT_FALSE (browser.isFavourite (organ));
    EXPECT_EQ (browser.getVisiblePaths(), paths ({ organ, trumpet })); // a slip can be undone
    click (row (organ), starX());
    EXPECT_TRUE (browser.isFavourite (organ));

    click (row (organ), starX());
    // Leaving the view and coming back is what rebuilds the list, and only then does the organ go.
    browser.setView (CLibraryBrowser::View::all);
    browser.setView (CLibraryBrowser::View::favourites);
    EXPECT_EQ (browser.getVisiblePaths(), paths ({ trumpet }));
}

TEST_F (CLibraryBrowserTest, doubleClickOrEnterChoosesAnEntry)
{
    juce::StringArray chosen;
    browser.onChoose = [&] (const juce::String& path) { chosen.add (path); };

    // The same row is hit twice, on its name and on its star, but the organ is expected only once
    // in the list of choices.
    click (row (organ), nameX(), 2);
    click (row (organ), starX(), 2); // a quick double click on the star only stars

    // The cello lies in a folder that is still closed, so selecting by path doesn't depend on its
    // row being open already.
    ASSERT_TRUE (browser.selectPath (cello));
    EXPECT_TRUE (browser.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (chosen, paths ({ organ, cello }));

    // Enter on a folder opens and closes it.
    auto* keys = item ("f:Keys");
    // The second argument deselects everything else, so Enter acts on the folder and not on the
    // cello selected before.
    keys->setSelected (true, true);
    browser.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (keys->isOpen());
    browser.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_FALSE (keys->isOpen());
    // Still two: opening and closing a folder must not count as choosing.
    EXPECT_EQ (chosen.size(), 2);
}

TEST_F (CLibraryBrowserTest, keysSearchMoveAndChoose)
{
    juce::StringArray chosen;
    int closes = 0;
    browser.onChoose = [&] (const juce::String& path) { chosen.add (path); };
    browser.onClose = [&] { ++closes; };

    // Typing in the list goes to the search box; the first match is
    // selected, so Enter loads it.
    for (const auto c : juce::String ("tru"))
        EXPECT_TRUE (browser.keyPressed (juce::KeyPress (0, {}, c)));
    // The keys were sent with no key code, only their character, the way typed text arrives. Going
    // to the browser and not to the box, each must have been passed on and added to the text.
    EXPECT_EQ (browser.getSearchText(), "tru");
    EXPECT_EQ (browser.getVisiblePaths(), paths ({ trumpet }));
    browser.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (chosen, paths ({ trumpet }));

    // Enter right after typing in the box, before the box reports it.
    browser.setSearchText ({});
    // A text editor tells its listeners of a change later, through the message loop, which this
    // test never runs. Enter must therefore take the text from the box itself, or it would choose
    // from the old list.
    browser.getSearchBox().insertTextAtCaret ("organ");
    browser.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (chosen, paths ({ trumpet, organ }));

    // Up and Down walk the rows, folders included, and stop at the ends.
    browser.setSearchText ("horn");
    // A search selects its first match, not the folder above it, so that Enter loads an
    // instrument.
    EXPECT_EQ (browser.getSelectedPath(), horn2);
    auto& search = browser.getSearchBox();
    const juce::KeyPress down (juce::KeyPress::downKey), up (juce::KeyPress::upKey);
    browser.keyPressed (down);
    EXPECT_EQ (browser.getSelectedPath(), horn10);
    // The second Down finds no row below Horn 10 and must leave the selection as it is, without
    // wrapping to the top.
    browser.keyPressed (down);
    EXPECT_EQ (browser.getSelectedPath(), horn10);
    // The rows are Brass, Horns, Horn 2 and Horn 10, so two steps up from the last one land on the
    // Horns folder.
    browser.keyPressed (up);
    browser.keyPressed (up);
    EXPECT_EQ (browser.getSelectedPath(), ""); // the Horns folder
    // A folder has no path to report, so the selected item is checked by its row name instead.
    EXPECT_EQ (browser.getTree().getSelectedItem (0)->getUniqueName(), "f:Brass/Horns");

    // Escape clears the search first, then closes.
    browser.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (search.getText(), "");
    // The first Escape is used up by clearing the search. Had it also closed the browser, this
    // count would be 1 already.
    EXPECT_EQ (closes, 0);
    EXPECT_EQ (browser.getVisiblePaths().size(), 8);
    browser.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (closes, 1);
}

TEST_F (CLibraryBrowserTest, buttonsCallTheirCallbacks)
{
    juce::StringArray calls;
    browser.onOpenFile = [&] { calls.add ("open"); };
    browser.onAddFolder = [&] { calls.add ("add"); };
    browser.onRescan = [&] { calls.add ("rescan"); };
    browser.onClose = [&] { calls.add ("close"); };

    const auto ellipsis = juce::String::charToString ((juce::juce_wchar) 0x2026);
    // The buttons are found by their label among the direct children. One that is missing or
    // renamed adds nothing to the calls, and the comparison at the end then fails.
    for (const auto& label : { "Open file" + ellipsis, "Add folder" + ellipsis, juce::String ("Rescan") })
        for (auto* child : browser.getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child);
                button != nullptr && button->getButtonText() == label)
                button->onClick();
    // onClick is called directly because it runs at once; a triggered click would arrive through
    // the message loop.
    browser.getCloseButton().onClick();
    EXPECT_EQ (calls, paths ({ "open", "add", "rescan", "close" }));

    // The tab's handler has to switch the view by itself, with no callback to the owner.
    browser.getTabButton (CLibraryBrowser::View::recent).onClick();
    EXPECT_EQ (browser.getView(), CLibraryBrowser::View::recent);
}

// ---------------------------------------------------------------------------
// What rows say

TEST_F (CLibraryBrowserTest, entriesHaveAccessibleTitles)
{
    // One entry is given every mark at once, so that the order of the parts in its title is fixed:
    // file name, stored name, favourite, missing samples, loaded.
    browser.setFavourites (paths ({ piano }));
    browser.setLoadedPath (piano);
    struct Case
    {
        juce::String path, title;
    };
    // The second case has the stored name "Horn 2", the same as its file name without the
    // extension, so it is left out. The last has no stored name at all and leaves no empty part
    // behind.
    const Case cases[] = {
        { piano, "Piano.qrx, Grand, favourite, samples missing, loaded" },
        { horn2, "Horn 2.qrx" }, // a stored name like the file name says nothing new
        { horn10, "Horn 10.qrx, French Horn" },
        { preset, "000:005 Piano" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (row (c.path)->getAccessibilityName(), c.title);
    EXPECT_EQ (row (piano)->getTooltip(), "Some samples are missing");
    EXPECT_EQ (row (organ)->getTooltip(), "");
}

TEST_F (CLibraryBrowserTest, snapshotDrawsTheListWithTheLoadedEntryShown)
{
    // Red is 224 and blue 138 in this accent, a gap wide enough to survive being laid thinly over
    // the row's background.
    const juce::Colour accent (0xFFE04F8A);
    browser.setAccentColour (accent);
    // The viola's folder is closed at this point, so the snapshot has to open it and bring the row
    // into view by itself.
    browser.setLoadedPath (viola);
    browser.setStatusText ("8 instruments in 6 folders");

    // The low size leaves little height for the list and the large one plenty; the loaded row must
    // be in view at both.
    for (const auto size : { juce::Point<int> (600, 250), juce::Point<int> (1000, 700) })
    {
        const auto image = browser.snapshot (size.x, size.y);
        // Asserted, not just expected, because a pixel is read from the image further down at a
        // position that depends on its size.
        ASSERT_EQ (image.getWidth(), size.x);
        ASSERT_EQ (image.getHeight(), size.y);

        // The loaded entry's folder opened and its row selected, in view.
        EXPECT_TRUE (item ("f:Strings 10")->isOpen());
        EXPECT_EQ (browser.getSelectedPath(), viola);
        auto* loaded = row (viola);
        // The item's position is relative to the tree's visible corner, so adding the tree's own
        // position gives the place in the browser, and so in the image.
        const auto rowArea = loaded->getItemPosition (true) + browser.getTree().getPosition();
        ASSERT_TRUE (browser.getLocalBounds().contains (rowArea.getCentre())) << rowArea.toString();

        // The row is tinted with the accent: more red than blue, unlike the
        // background.
        const auto tint = image.getPixelAt (rowArea.getRight() - 40, rowArea.getCentreY());
        // The pixel lies 40 in from the row's right end, away from the star and the start of the
        // name. The margin of 10 keeps a nearly neutral grey from passing as tinted.
        EXPECT_GT (tint.getRed(), tint.getBlue() + 10) << tint.toDisplayString (true);
    }
}

// Row handlers exist only for a tree in a window, and only there do keys
// travel from the focused box: skipped without a display (ctest runs it
// again under a virtual one).
TEST_F (CLibraryBrowserTest, accessibilityHandlersTitleTheRowsAndKeysReachTheListInAWindow)
{
    // Set before the window exists, so it is the act of showing that has to open the folder and
    // select the row.
    browser.setLoadedPath (viola);
    browser.addToDesktop (0);
    if (browser.getWindowHandle() == nullptr)
    {
        // The skip returns at once, so the browser is taken off the desktop before it.
        browser.removeFromDesktop();
        GTEST_SKIP() << "no display";
    }
    juce::StringArray chosen;
    int closes = 0;
    browser.onChoose = [&] (const juce::String& path) { chosen.add (path); };
    browser.onClose = [&] { ++closes; };
    browser.setVisible (true);
    ASSERT_TRUE (orvel::test::pumpUntil ([&] { return browser.isShowing(); }));

    // Shown: the loaded entry's folder opens and its row is selected.
    EXPECT_EQ (browser.getSelectedPath(), viola);
    juce::StringArray titles;
    // Rows and their handlers are made as messages are handled, so the titles are gathered afresh
    // on every try. The result is not checked here; the expectations below also list the titles
    // that were found.
    orvel::test::pumpUntil (
        [&]
        {
            titles.clear();
            // The children of the viewed component are the rows on screen. Some may have no
            // handler, and those are passed over.
            for (auto* rowComponent : browser.getTree().getViewport()->getViewedComponent()->getChildren())
                if (auto* handler = rowComponent->getAccessibilityHandler())
                    titles.add (handler->getTitle());
            return titles.contains ("Viola.qrx, loaded");
        });
    EXPECT_TRUE (titles.contains ("Viola.qrx, loaded")) << titles.joinIntoString (" | ");
    EXPECT_TRUE (titles.contains ("Strings 10, folder, 1 instrument")) << titles.joinIntoString (" | ");

    auto* peer = browser.getPeer();
    ASSERT_NE (peer, nullptr);
    // Sent to the window and not to keyPressed(), so the keys take the real path through whichever
    // component has the focus.
    for (const auto c : juce::String ("horn"))
        peer->handleKeyPress (juce::KeyPress (0, {}, c));
    EXPECT_TRUE (orvel::test::pumpUntil ([&] { return browser.getVisiblePaths() == paths ({ horn2, horn10 }); }));
    EXPECT_EQ (browser.getSearchText(), "horn");

    // Down moves the selection, not the caret; Enter chooses.
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::downKey));
    // The search has selected horn2 as its first match, so a single Down reaches horn10. The
    // search text stays "horn", which shows that the box did not lose it on the way.
    EXPECT_EQ (browser.getSelectedPath(), horn10);
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (chosen, paths ({ horn10 }));

    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (browser.getSearchText(), "");
    EXPECT_EQ (closes, 0);
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (closes, 1);

    // New entries wait while a button is held on a row: the tree keeps that
    // row's component, which must not outlive its item.
    const auto at = (row (organ)->getItemPosition (true).getCentre() + browser.getTree().getPosition()).toFloat();
    // The browser is itself the window, so a position inside it can be used as the window's. Each
    // call sends the complete state of the buttons.
    const auto mouse = [&] (juce::ModifierKeys mods)
    {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
            juce::Time::currentTimeMillis());
    };
    // Pressed and not yet released. The press alone already selects the row, and the button counts
    // as held until the call with no modifiers.
    mouse (juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ (browser.getSelectedPath(), organ);
    auto more = library();
    more.push_back (entry ("/lib/Horn 3.qrx", "Horn 3.qrx", "", ""));
    // Arrives in the middle of the press, when replacing the items would pull the organ's row away
    // from under the mouse.
    browser.setEntries (more);
    // Checked right away and again after the message loop has run for a while, so neither an
    // immediate nor a delayed update gets through while the button is down.
    EXPECT_EQ (browser.getVisiblePaths().size(), 8);
    orvel::test::pumpFor (100);
    EXPECT_EQ (browser.getVisiblePaths().size(), 8);
    // No modifiers means that the button is up. The update that was held back may now go ahead,
    // but possibly a little later, hence the waiting below.
    mouse ({});
    EXPECT_TRUE (orvel::test::pumpUntil ([&] { return browser.getVisiblePaths().size() == 9; }));
    // The organ was selected by the press, and the selection has to survive the replacement of the
    // entries.
    EXPECT_EQ (browser.getSelectedPath(), organ);
    browser.removeFromDesktop();
}
