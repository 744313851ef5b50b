/*
 * Shows a searchable tree of instrument files and reports what the user picks, stars or asks for
 * through callbacks. The setters store entries, favourites, recent paths, view and search text,
 * and rebuild() turns that state into a fresh set of tree items, which paint themselves and pass
 * clicks back to the browser. Items are thrown away at a rebuild, so what has to outlast them,
 * such as the selection and the open folders, is kept in the browser as text keys. A rebuild waits
 * while a mouse button is held on the tree, so the rows can lag behind the stored state.
 * makeEntries() stands apart: it prepares the entry list that setEntries() takes.
 */
#include "CLibraryBrowser.h"

namespace
{
const juce::Colour background (0xFF1B1E23);
const juce::Colour barBackground (0xFF23272E);
const juce::Colour outline (0xFF383D46);
const juce::Colour text (0xFFE4E7EB);
const juce::Colour dimText (0xFF8C939D);
const juce::Colour warning (0xFFE8B339);

const juce::String ellipsis = juce::String::charToString ((juce::juce_wchar) 0x2026);

// Splits on "/" alone, trims the parts and drops empty ones, so " /Keys//Pianos/ " becomes
// "Keys/Pianos". rebuild() uses the result as a map key, so two spellings of one folder must end
// up as the same text.
juce::String normalisedFolder (const juce::String& folder)
{
    auto parts = juce::StringArray::fromTokens (folder, "/", {});
    parts.trim();
    parts.removeEmptyStrings();
    return parts.joinIntoString ("/");
}

// "Keys/Pianos" gives "Keys", and "Keys" gives the empty string, which is the root's key in
// rebuild(). That is what ends the recursion there.
juce::String parentFolder (const juce::String& folder)
{
    return folder.containsChar ('/') ? folder.upToLastOccurrenceOf ("/", false, false) : juce::String();
}

/** The stored name says nothing new when it is the file name, with or
    without its extension. */
bool storedNameDiffers (const CLibraryEntry& entry)
{
    // With the file name "Piano.sf2", the stored names "piano" and " Piano.sf2 " both count as the
    // same; "Concert Grand" differs and is shown beside the file name.
    const auto stored = entry.storedName.trim();
    return stored.isNotEmpty() && ! stored.equalsIgnoreCase (entry.fileName)
        && ! stored.equalsIgnoreCase (entry.fileName.upToLastOccurrenceOf (".", false, false));
}

float fontSizeFor (int rowHeight)
{
    // A 28 pixel row gives 16.8; a 22 pixel row would give 13.2 and is raised to 14.
    return juce::jmax (14.0f, (float) rowHeight * 0.6f);
}

void drawStar (juce::Graphics& g, juce::Rectangle<float> area, bool filled, juce::Colour colour)
{
    // The smaller side sets the size, so the star fits its area whatever the shape: a 28 by 28
    // square gives an outer radius of about 9.5.
    const auto radius = juce::jmin (area.getWidth(), area.getHeight()) * 0.34f;
    juce::Path star;
    star.addStar (area.getCentre(), 5, radius * 0.45f, radius);
    g.setColour (colour);
    if (filled)
        g.fillPath (star);
    else
        g.strokePath (star, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved));
}

void drawTick (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    const auto s = juce::jmin (area.getWidth(), area.getHeight()) * 0.5f;
    const auto c = area.getCentre();
    juce::Path tick;
    tick.startNewSubPath (c.x - s * 0.5f, c.y);
    tick.lineTo (c.x - s * 0.12f, c.y + s * 0.4f);
    tick.lineTo (c.x + s * 0.55f, c.y - s * 0.45f);
    g.setColour (colour);
    g.strokePath (tick, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void drawWarning (juce::Graphics& g, juce::Rectangle<float> area)
{
    const auto s = juce::jmin (area.getWidth(), area.getHeight()) * 0.62f;
    const auto box = juce::Rectangle<float> (s, s * 0.9f).withCentre (area.getCentre());
    juce::Path triangle;
    triangle.addTriangle (box.getCentreX(), box.getY(), box.getRight(), box.getBottom(), box.getX(), box.getBottom());
    g.setColour (warning);
    g.fillPath (triangle);
    // The mark is drawn in the panel's background colour, so it looks cut out of the triangle.
    g.setColour (background);
    g.setFont (juce::Font (s * 0.75f, juce::Font::bold));
    // The box loses its top fifth because the triangle is too narrow there; the mark then sits
    // lower, in the wide part.
    g.drawText ("!", box.withTrimmedTop (s * 0.2f), juce::Justification::centred, false);
}
} // namespace

//==============================================================================
/** Dark, flat, with the accent for what is chosen; the browser's own, so the
    window's look stays as it is. */
class CLibraryBrowser::Look : public juce::LookAndFeel_V4
{
public:
    // ColourScheme takes its nine colours by position, so their order here matters. The setColour
    // calls after it override single controls.
    Look()
        : juce::LookAndFeel_V4 (juce::LookAndFeel_V4::ColourScheme (
            background, barBackground, background, outline, text, barBackground, text, background, text))
    {
        setColour (juce::TextEditor::backgroundColourId, background);
        setColour (juce::TextEditor::textColourId, text);
        setColour (juce::TextEditor::outlineColourId, outline);
        setColour (juce::CaretComponent::caretColourId, text);
        setColour (juce::TextButton::buttonColourId, barBackground.brighter (0.08f));
        setColour (juce::TextButton::textColourOffId, text);
        setColour (juce::TextButton::textColourOnId, juce::Colours::white);
        setColour (juce::ComboBox::outlineColourId, outline);
        // The tree paints no background of its own, so the fill from CLibraryBrowser::paint()
        // shows through. The selection colour is clear as well because the items draw their own
        // rounded highlight.
        setColour (juce::TreeView::backgroundColourId, juce::Colours::transparentBlack);
        setColour (juce::TreeView::selectedItemBackgroundColourId, juce::Colours::transparentBlack);
        setColour (juce::Label::textColourId, text);
        setColour (juce::ScrollBar::thumbColourId, outline.brighter (0.3f));
        setColour (juce::TooltipWindow::backgroundColourId, barBackground.brighter (0.15f));
        setColour (juce::TooltipWindow::textColourId, text);
        setColour (juce::TooltipWindow::outlineColourId, outline);
    }

    // Sets only the colours that follow the accent. Controls are not told from here:
    // setAccentColour() sends the look-and-feel change afterwards.
    void setAccent (juce::Colour accent)
    {
        setColour (juce::TextEditor::focusedOutlineColourId, accent);
        setColour (juce::TextEditor::highlightColourId, accent.withAlpha (0.45f));
        setColour (juce::TextButton::buttonOnColourId, accent.withMultipliedSaturation (0.8f).darker (0.2f));
    }

    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override
    {
        // The close button's cross reads best larger.
        const auto size
            = button.getButtonText().length() == 1 ? (float) buttonHeight * 0.8f : (float) buttonHeight * 0.56f;
        // At a button height of 28, a one-character text gets 22.4 and longer texts 15.68. At 22
        // the longer texts would get 12.32 and are raised to 14.
        return juce::Font (juce::jmax (14.0f, size));
    }

    void drawTreeviewPlusMinusBox (
        juce::Graphics& g, const juce::Rectangle<float>& area, juce::Colour, bool isOpen, bool isMouseOver) override
    {
        const auto s = juce::jmin (area.getWidth(), area.getHeight()) * 0.22f;
        const auto c = area.getCentre();
        juce::Path chevron;
        // Open folders get a chevron pointing down, closed ones a chevron pointing right. The
        // background colour the tree passes in is not used.
        if (isOpen)
        {
            chevron.startNewSubPath (c.x - s, c.y - s * 0.5f);
            chevron.lineTo (c.x, c.y + s * 0.5f);
            chevron.lineTo (c.x + s, c.y - s * 0.5f);
        }
        else
        {
            chevron.startNewSubPath (c.x - s * 0.5f, c.y - s);
            chevron.lineTo (c.x + s * 0.5f, c.y);
            chevron.lineTo (c.x - s * 0.5f, c.y + s);
        }
        g.setColour (isMouseOver ? text : dimText);
        g.strokePath (
            chevron, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
};

//==============================================================================
namespace
{
/** Folders first, then entries; each in natural order. */
struct RowOrder
{
    // Relies on FolderItem answering true and EntryItem false, whether or not a folder has
    // children at that moment.
    static int rank (juce::TreeViewItem* item) { return item->mightContainSubItems() ? 0 : 1; }

    // A negative result puts a first. Natural comparison reads digits as numbers, so "Piano 2"
    // comes before "Piano 10".
    int compareElements (juce::TreeViewItem* a, juce::TreeViewItem* b) const
    {
        if (rank (a) != rank (b))
            return rank (a) - rank (b);
        return sortName (a).compareNatural (sortName (b));
    }

    // Must be set before sorting, as calling an empty std::function throws. rebuild() supplies it,
    // since the item classes' names are read there.
    std::function<juce::String (juce::TreeViewItem*)> sortName;
};
} // namespace

// A leaf row for one instrument. In the flat lists it also shows the entry's folder, which the
// tree view already tells by position.
class CLibraryBrowser::EntryItem : public juce::TreeViewItem
{
public:
    EntryItem (CLibraryBrowser& browser, CLibraryEntry e, bool inFlatList)
        : entry (std::move (e))
        , owner (browser)
        , flat (inFlatList)
    {
    }

    // A copy, not a reference into the browser's list: setEntries() may replace that list while
    // these rows stay on screen, waiting for a mouse button to be released.
    const CLibraryEntry entry;

    bool mightContainSubItems() override { return false; }
    // Read afresh on each call, so after rowHeight changes the tree has to be told to lay out
    // again; resized() does that.
    int getItemHeight() const override { return owner.rowHeight; }
    // The key by which findItem() and selectedKey recognise a row across rebuilds. The prefix
    // keeps an entry apart from a folder, whose key starts with "f:".
    juce::String getUniqueName() const override { return "e:" + entry.path; }
    juce::String getTooltip() override { return entry.missingSamples ? "Some samples are missing" : juce::String(); }

    // Puts into words what the row shows by icon or colour, for example "Grand.sfz, in Keys,
    // favourite, loaded".
    juce::String getAccessibilityName() override
    {
        juce::StringArray parts { entry.fileName };
        if (storedNameDiffers (entry))
            parts.add (entry.storedName.trim());
        if (flat && entry.folder.isNotEmpty())
            parts.add ("in " + entry.folder);
        if (owner.isFavourite (entry.path))
            parts.add ("favourite");
        if (entry.missingSamples)
            parts.add ("samples missing");
        if (entry.path == owner.loadedPath)
            parts.add ("loaded");
        return parts.joinIntoString (", ");
    }

    // Cuts pieces off both ends of the row, so the order of the steps sets the layout: star and
    // tick from the left, warning and folder from the right, then the file name, and the stored
    // name in whatever is left.
    void paintItem (juce::Graphics& g, int width, int height) override
    {
        width = owner.visibleRowWidth (*this, width);
        const auto h = (float) height;
        auto row = juce::Rectangle<float> ((float) width, h);
        if (isSelected())
        {
            g.setColour (owner.accent.withAlpha (0.3f));
            g.fillRoundedRectangle (row.reduced (1.0f), 4.0f);
        }

        // The star takes the first square of the row, as wide as the row is high. isOnStar() tests
        // the same width, so the two must change together.
        drawStar (g, row.removeFromLeft (h), owner.isFavourite (entry.path),
            owner.isFavourite (entry.path) ? owner.accent : dimText);
        const bool loaded = entry.path == owner.loadedPath;
        // The space is taken even when there is no tick, so the names of loaded and other rows
        // line up.
        const auto tickArea = row.removeFromLeft (h * 0.7f);
        if (loaded)
            drawTick (g, tickArea, owner.accent);
        row.removeFromLeft (2.0f);

        if (entry.missingSamples)
            drawWarning (g, row.removeFromRight (h));

        const auto size = fontSizeFor (height);
        // The folder is dropped when 200 pixels or less remain, leaving them to the name. A flat
        // row 400 wide and 28 high without a warning has 350.4 left here, which caps the folder at
        // about 122 pixels.
        if (flat && entry.folder.isNotEmpty() && row.getWidth() > 200.0f)
        {
            g.setColour (dimText);
            // Has to be set before the width is measured, because the measurement uses the
            // graphics context's current font.
            g.setFont (juce::Font (size * 0.9f));
            const auto folderWidth
                = juce::jmin (row.getWidth() * 0.35f, g.getCurrentFont().getStringWidthFloat (entry.folder) + 8.0f);
            g.drawFittedText (entry.folder, row.removeFromRight (folderWidth).toNearestInt(),
                juce::Justification::centredRight, 1, 0.9f);
        }

        const auto nameFont = juce::Font (size, loaded ? juce::Font::bold : juce::Font::plain);
        g.setFont (nameFont);
        g.setColour (text);
        // The name takes only the width it needs, so the stored name can follow right behind it;
        // the two extra pixels are slack against cutting a name that just fits.
        const auto nameWidth = juce::jmin (row.getWidth(), nameFont.getStringWidthFloat (entry.fileName) + 2.0f);
        g.drawText (entry.fileName, row.removeFromLeft (nameWidth), juce::Justification::centredLeft, true);

        if (storedNameDiffers (entry) && row.getWidth() > 20.0f)
        {
            row.removeFromLeft (size * 0.6f);
            g.setFont (juce::Font (size));
            g.setColour (dimText);
            g.drawText (entry.storedName.trim(), row, juce::Justification::centredLeft, true);
        }
    }

    void itemClicked (const juce::MouseEvent& e) override
    {
        // Nothing may follow this call, since the favourite callback may delete the browser and
        // this item with it.
        if (isOnStar (e))
            owner.toggleFavourite (entry.path);
    }

    void itemDoubleClicked (const juce::MouseEvent& e) override
    {
        // Clicks on the star only toggle it; a quick second click there must not load the
        // instrument.
        if (! isOnStar (e))
            owner.choose (entry.path);
    }

    // Only a new selection is remembered. Deselection is ignored, so the key outlives a row that a
    // search or another view removes, and rebuild() can select it again later. Changes made during
    // a rebuild are not the user's and are skipped.
    void itemSelectionChanged (bool isNowSelected) override
    {
        if (! owner.building && isNowSelected)
            owner.selectedKey = getUniqueName();
    }

private:
    // The x position is relative to the row's own left edge, so the depth in the tree plays no
    // part. Popup-menu clicks do not count as star clicks.
    bool isOnStar (const juce::MouseEvent& e) const { return e.x < owner.rowHeight && ! e.mods.isPopupMenu(); }

    CLibraryBrowser& owner;
    const bool flat;
};

// A row for a folder in the tree. One with an empty path also serves as the hidden root, in the
// flat views too.
class CLibraryBrowser::FolderItem : public juce::TreeViewItem
{
public:
    // The name is read from the path member, not the parameter, which has been moved from by then.
    // That works because path is declared before name. "Keys/Pianos" gives "Pianos"; a path
    // without a slash is its own name.
    FolderItem (CLibraryBrowser& browser, juce::String treePath)
        : path (std::move (treePath))
        , name (path.fromLastOccurrenceOf ("/", false, false))
        , owner (browser)
    {
    }

    const juce::String path, name;
    // Counts matching entries in the folder and everything below it. rebuild() raises it, so
    // during a search it shows the number of matches.
    int entryCount = 0;

    bool mightContainSubItems() override { return true; }
    int getItemHeight() const override { return owner.rowHeight; }
    juce::String getUniqueName() const override { return "f:" + path; }

    juce::String getAccessibilityName() override
    {
        return name + ", folder, " + juce::String (entryCount) + (entryCount == 1 ? " instrument" : " instruments");
    }

    void paintItem (juce::Graphics& g, int width, int height) override
    {
        width = owner.visibleRowWidth (*this, width);
        auto row = juce::Rectangle<float> ((float) width, (float) height);
        if (isSelected())
        {
            g.setColour (owner.accent.withAlpha (0.3f));
            g.fillRoundedRectangle (row.reduced (1.0f), 4.0f);
        }
        row.removeFromLeft (4.0f);
        row.removeFromRight (6.0f);
        const auto size = fontSizeFor (height);
        const auto count = juce::String (entryCount);
        g.setFont (juce::Font (size * 0.9f));
        g.setColour (dimText);
        g.drawText (count, row.removeFromRight (g.getCurrentFont().getStringWidthFloat (count) + 10.0f),
            juce::Justification::centredRight, false);
        g.setFont (juce::Font (size, juce::Font::bold));
        g.setColour (text);
        g.drawText (name, row, juce::Justification::centredLeft, true);
    }

    void itemOpennessChanged (bool isNowOpen) override
    {
        // Folders a search opened are not the user's.
        if (owner.building || owner.searchWords.size() > 0 || path.isEmpty())
            return;
        // Folders opened by openAncestors() outside a search and a rebuild come through here too
        // and are remembered; snapshot() depends on that.
        if (isNowOpen)
            owner.openFolders.insert (path);
        else
            owner.openFolders.erase (path);
    }

    void itemSelectionChanged (bool isNowSelected) override
    {
        if (! owner.building && isNowSelected)
            owner.selectedKey = getUniqueName();
    }

private:
    CLibraryBrowser& owner;
};

namespace
{
// Walks depth first through closed folders as well, so a row is found even when it isn't on
// screen. A null item or an empty key gives null.
juce::TreeViewItem* findItem (juce::TreeViewItem* item, const juce::String& key)
{
    if (item == nullptr || key.isEmpty())
        return nullptr;
    if (item->getUniqueName() == key)
        return item;
    for (int i = 0; i < item->getNumSubItems(); ++i)
        if (auto* found = findItem (item->getSubItem (i), key))
            return found;
    return nullptr;
}

// Starts at the parent, so the item itself keeps its state. Each folder opened reports to
// itemOpennessChanged().
void openAncestors (juce::TreeViewItem* item)
{
    for (auto* parent = item->getParentItem(); parent != nullptr; parent = parent->getParentItem())
        parent->setOpen (true);
}
} // namespace

//==============================================================================
CLibraryBrowser::CLibraryBrowser()
    : look (std::make_unique<Look>())
{
    setLookAndFeel (look.get());
    setTitle ("Library");
    setWantsKeyboardFocus (true);
    setOpaque (true);

    searchBox.setTitle ("Search");
    searchBox.setTextToShowWhenEmpty ("Search", dimText);
    searchBox.setSelectAllWhenFocused (false);
    searchBox.setEscapeAndReturnKeysConsumed (false);
    searchBox.onTextChange = [this] { searchChanged(); };
    // As a key listener the browser gets a key before the search box does, so the arrows, Enter
    // and Escape act on the list while the user types.
    searchBox.addKeyListener (this);
    addAndMakeVisible (searchBox);

    // The order must match the View values, since the index is cast to View here and in
    // updateTabs().
    const char* tabNames[] = { "All", "Favourites", "Recent" };
    for (size_t i = 0; i < 3; ++i)
    {
        auto& tab = tabs[i];
        tab.setButtonText (tabNames[i]);
        tab.setConnectedEdges (
            (i > 0 ? juce::Button::ConnectedOnLeft : 0) | (i < 2 ? juce::Button::ConnectedOnRight : 0));
        // A click on a tab leaves the keyboard focus where it was, so typing can go on. The other
        // buttons do the same.
        tab.setWantsKeyboardFocus (false);
        tab.onClick = [this, i] { setView ((View) i); };
        addAndMakeVisible (tab);
    }

    closeButton.setButtonText (juce::String::charToString ((juce::juce_wchar) 0xD7));
    closeButton.setTitle ("Close");
    closeButton.setTooltip ("Close (Esc)");
    closeButton.setWantsKeyboardFocus (false);
    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);

    tree.setTitle ("Instruments");
    tree.setRootItemVisible (false);
    tree.setIndentSize (18);
    tree.getViewport()->setScrollBarsShown (true, false); // rows fit the width; names are cut instead
    tree.addKeyListener (this);
    addAndMakeVisible (tree);

    emptyLabel.setJustificationType (juce::Justification::centred);
    emptyLabel.setColour (juce::Label::textColourId, dimText);
    // The label lies over the tree and would otherwise take the clicks meant for it.
    emptyLabel.setInterceptsMouseClicks (false, false);
    // Added hidden; updateEmptyText() decides when it shows.
    addChildComponent (emptyLabel);

    statusLabel.setJustificationType (juce::Justification::centredRight);
    statusLabel.setColour (juce::Label::textColourId, dimText);
    statusLabel.setMinimumHorizontalScale (0.8f);
    addAndMakeVisible (statusLabel);

    // Pairs each button with a pointer to the callback member rather than with its value: the
    // callbacks may be set or changed after construction, and each click looks up the current one.
    const std::pair<juce::TextButton*, std::function<void()> CLibraryBrowser::*> footer[] = {
        { &openFileButton, &CLibraryBrowser::onOpenFile },
        { &addFolderButton, &CLibraryBrowser::onAddFolder },
        { &rescanButton, &CLibraryBrowser::onRescan },
    };
    openFileButton.setButtonText ("Open file" + ellipsis);
    addFolderButton.setButtonText ("Add folder" + ellipsis);
    rescanButton.setButtonText ("Rescan");
    rescanButton.setTooltip ("Look for new and changed instruments in the library folders");
    for (const auto& [button, callback] : footer)
    {
        button->setWantsKeyboardFocus (false);
        // The capture needs its own initialiser because C++17 does not let a lambda capture a
        // structured binding directly.
        button->onClick = [this, callback = callback]
        {
            if (this->*callback)
                (this->*callback)();
        };
        addAndMakeVisible (*button);
    }

    tooltips = std::make_unique<juce::TooltipWindow> (this, 600);

    setAccentColour (accent);
    updateTabs();
    rebuild();
    // Comes last because resized() measures button texts and sets fonts on controls that must
    // already be set up.
    setSize (600, 250);
}

CLibraryBrowser::~CLibraryBrowser()
{
    // The tree does not own its root item, so it has to let go before the items are destroyed.
    tree.setRootItem (nullptr);
    searchBox.removeKeyListener (this);
    tree.removeKeyListener (this);
    tooltips.reset();
    // Clears the pointer before look is destroyed; a component must not keep a look and feel that
    // is gone. The tooltip window, a child that uses it, has been removed by then.
    setLookAndFeel (nullptr);
}

//==============================================================================
void CLibraryBrowser::setEntries (std::vector<CLibraryEntry> newEntries)
{
    entries = std::move (newEntries);
    // The map holds positions in the list, so it is refilled whenever the list is replaced.
    indexOfPath.clear();
    for (size_t i = 0; i < entries.size(); ++i)
    {
        entries[i].folder = normalisedFolder (entries[i].folder);
        // emplace keeps the first position if a path occurs twice; both entries still get a row.
        indexOfPath.emplace (entries[i].path, i);
    }
    rebuild();
}

void CLibraryBrowser::setLoadedPath (const juce::String& path)
{
    loadedPath = path;
    // Rows compare their path with loadedPath while painting, so a repaint moves the tick. If the
    // panel is hidden, showingChanged() does the scrolling later.
    tree.repaint();
    if (isShowing())
        revealLoaded();
}

void CLibraryBrowser::setFavourites (const juce::StringArray& paths)
{
    favourites = std::set<juce::String> (paths.begin(), paths.end());
    // Un-starred rows of the Favourites view stay until it is rebuilt, so a
    // slip can be undone; only new favourites rebuild it.
    bool listsAll = true;
    // Say the view shows A and B. The new set {A} finds its row, so B stays with an empty star.
    // The set {A, C} finds no row for C, so the list is rebuilt and B goes. A favourite hidden by
    // the search also counts as not found.
    if (view == View::favourites)
        for (const auto& path : favourites)
            listsAll = listsAll && findItem (root.get(), "e:" + path) != nullptr;
    if (listsAll)
        tree.repaint();
    else
        rebuild();
}

void CLibraryBrowser::setRecent (const juce::StringArray& paths)
{
    recent = paths;
    // Case matters, and the first of equal paths stays, so the given order is kept. Two rows with
    // one path would share a key, and findItem() could reach only the first.
    recent.removeDuplicates (false);
    if (view == View::recent)
        rebuild();
}

void CLibraryBrowser::setView (View newView)
{
    // Choosing the current view again does nothing, so un-starred rows in Favourites stay as they
    // are.
    if (view == newView)
        return;
    view = newView;
    updateTabs();
    rebuild();
    if (isShowing())
        revealLoaded();
}

void CLibraryBrowser::setSearchText (const juce::String& newText)
{
    // Sets the text without a change message and applies it directly, so the search takes effect
    // without waiting for one.
    searchBox.setText (newText, false);
    searchChanged();
}

void CLibraryBrowser::setAccentColour (juce::Colour colour)
{
    accent = colour;
    // The buttons and the search box take the accent from the look, while the rows read the accent
    // member when they paint; both have to be updated.
    look->setAccent (colour);
    sendLookAndFeelChange();
    repaint();
}

void CLibraryBrowser::setStatusText (const juce::String& newText)
{
    statusLabel.setText (newText, juce::dontSendNotification);
}

// Lists the entries that pass the view and the search, in display order, including those inside
// closed folders.
juce::StringArray CLibraryBrowser::getVisiblePaths() const
{
    juce::StringArray paths;
    // A std::function, so that the lambda can call itself through the reference it captures.
    const std::function<void (juce::TreeViewItem*)> walk = [&] (juce::TreeViewItem* item)
    {
        for (int i = 0; i < item->getNumSubItems(); ++i)
        {
            auto* sub = item->getSubItem (i);
            if (auto* entryItem = dynamic_cast<EntryItem*> (sub))
                paths.add (entryItem->entry.path);
            else
                walk (sub);
        }
    };
    if (root != nullptr)
        walk (root.get());
    return paths;
}

juce::String CLibraryBrowser::getEmptyText() const
{
    return emptyLabel.isVisible() ? emptyLabel.getText() : juce::String();
}

// Empty when nothing is selected, and also when the selected row is a folder.
juce::String CLibraryBrowser::getSelectedPath() const
{
    if (auto* item = dynamic_cast<EntryItem*> (tree.getSelectedItem (0)))
        return item->entry.path;
    return {};
}

// Looks only among the present rows: returns false if the view or the search leaves the path out,
// and changes neither. The folders are opened before scrolling so that there is a row to scroll
// to.
bool CLibraryBrowser::selectPath (const juce::String& path)
{
    auto* item = findItem (root.get(), "e:" + path);
    if (item == nullptr)
        return false;
    openAncestors (item);
    item->setSelected (true, true);
    tree.scrollToKeepItemVisible (item);
    return true;
}

// Takes the row's indent off the visible width. With 580 pixels visible and a row starting at 40,
// the row may paint at most 540.
int CLibraryBrowser::visibleRowWidth (const juce::TreeViewItem& item, int width) const
{
    // The tree sizes its rows before it knows whether the scroll bar shows.
    return juce::jmin (width, tree.getViewport()->getMaximumVisibleWidth() - item.getItemPosition (false).getX());
}

juce::Image CLibraryBrowser::snapshot (int width, int height)
{
    setSize (width, height);
    // The tree lays its rows out asynchronously after a resize or a folder
    // opening; a rebuild does it at once.
    revealLoaded();
    // The reveal before this has recorded the loaded entry's folders in openFolders, so they are
    // created open here.
    rebuild();
    // Needed again because the rebuild replaced the items and with them the row to scroll to.
    revealLoaded();
    return createComponentSnapshot (getLocalBounds(), true, 1.0f);
}

//==============================================================================
void CLibraryBrowser::paint (juce::Graphics& g)
{
    g.fillAll (background);
    // Must be the same sum as in resized(), or the bars and the controls on them drift apart.
    const auto barHeight = rowHeight + 10;
    g.setColour (barBackground);
    g.fillRect (0, 0, getWidth(), barHeight);
    g.fillRect (0, getHeight() - barHeight, getWidth(), barHeight);
    g.setColour (outline);
    g.fillRect (0, barHeight, getWidth(), 1);
    g.fillRect (0, getHeight() - barHeight - 1, getWidth(), 1);
}

void CLibraryBrowser::resized()
{
    // A height of 250 gives 22 pixel rows; from 308 upwards rows stay at 28.
    rowHeight = juce::jlimit (22, 28, getHeight() / 11);
    const auto fontSize = fontSizeFor (rowHeight);
    const auto barHeight = rowHeight + 10;
    const auto gap = 6;

    auto area = getLocalBounds();
    // The bar is ten pixels higher than a row and loses five at top and bottom, so the controls
    // come out exactly one row high.
    auto header = area.removeFromTop (barHeight).reduced (gap, 5);
    closeButton.setBounds (header.removeFromRight (header.getHeight() + 4));
    header.removeFromRight (gap);
    // Tabs are cut off the right end, so they are placed last to first to read All, Favourites,
    // Recent from the left. The search box gets the rest.
    for (int i = 2; i >= 0; --i)
    {
        auto& tab = tabs[(size_t) i];
        tab.setBounds (header.removeFromRight (tab.getBestWidthForHeight (header.getHeight()) + 4));
    }
    header.removeFromRight (gap);
    searchBox.setBounds (header);
    searchBox.setFont (juce::Font (fontSize));
    // setFont() affects only text entered later; this changes what is already in the box.
    searchBox.applyFontToAllText (juce::Font (fontSize));
    // Centres the text vertically: a 22 pixel box with a 14 point font gives an indent of 3. jmax
    // keeps it from going negative.
    searchBox.setIndents (6, juce::jmax (0, (header.getHeight() - (int) fontSize) / 2 - 1));

    auto footer = area.removeFromBottom (barHeight).reduced (gap, 5);
    for (auto* button : { &openFileButton, &addFolderButton, &rescanButton })
    {
        button->setBounds (footer.removeFromLeft (button->getBestWidthForHeight (footer.getHeight()) + 4));
        footer.removeFromLeft (gap);
    }
    statusLabel.setFont (juce::Font (juce::jmax (13.0f, fontSize * 0.9f)));
    statusLabel.setBounds (footer);

    // Leaves the one-pixel lines that paint() draws along the bars uncovered by the tree.
    area.reduce (2, 2);
    tree.setBounds (area);
    tree.setIndentSize (juce::roundToInt ((float) rowHeight * 0.8f));
    emptyLabel.setFont (juce::Font (fontSize));
    emptyLabel.setBounds (area.reduced (gap));
    // The items report a new height now, and the tree has to ask them again.
    if (root != nullptr)
        root->treeHasChanged();
}

void CLibraryBrowser::visibilityChanged()
{
    showingChanged();
}

void CLibraryBrowser::parentHierarchyChanged()
{
    showingChanged();
}

void CLibraryBrowser::showingChanged()
{
    // Added already visible, the panel is shown by its parent, not by
    // setVisible.
    const bool showing = isShowing();
    // One appearance can arrive through both visibilityChanged() and parentHierarchyChanged().
    // Comparing with wasShowing makes the reveal and the focus grab happen once for each time the
    // panel appears.
    if (showing && ! wasShowing)
    {
        revealLoaded();
        searchBox.grabKeyboardFocus();
    }
    wasShowing = showing;
}

// Keys that reach the panel itself are treated like keys from the list, since the origin is not
// the search box.
bool CLibraryBrowser::keyPressed (const juce::KeyPress& key)
{
    return keyPressed (key, this);
}

bool CLibraryBrowser::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    // The first Escape clears a search, and the next one closes the panel.
    if (key == juce::KeyPress::escapeKey)
    {
        if (searchBox.getText().isNotEmpty())
            setSearchText ({});
        else if (onClose)
            onClose(); // may delete this
        return true;
    }
    // The search box reports typing asynchronously: a key that acts on the
    // list must see the list the text asks for.
    searchChanged();
    if (key == juce::KeyPress::upKey || key == juce::KeyPress::downKey)
    {
        moveSelection (key == juce::KeyPress::upKey ? -1 : 1);
        return true;
    }
    if (key == juce::KeyPress::returnKey)
    {
        chooseSelected();
        return true;
    }
    // Other keys typed in the search box are left for the box to handle.
    if (origin == &searchBox)
        return false;

    const auto mods = key.getModifiers();
    auto character = key.getTextCharacter();
    // Some key presses carry no text character; the key code then stands in if it is printable
    // ASCII, 32 to 126.
    if (character == 0 && key.getKeyCode() >= ' ' && key.getKeyCode() < 127)
        character = (juce::juce_wchar) key.getKeyCode();
    // Shortcuts with a modifier, control characters and Delete are passed on rather than typed
    // into the search.
    if (mods.isCommandDown() || mods.isCtrlDown() || mods.isAltDown() || character < ' ' || character == 127)
        return false;
    // In the list this key stars the selected entry, so it can't start a search from there. It is
    // used up even when a folder is selected.
    if (character == 'f' || character == 'F')
    {
        if (auto* item = dynamic_cast<EntryItem*> (tree.getSelectedItem (0)))
            toggleFavourite (item->entry.path);
        return true;
    }
    // Typing in the list searches.
    searchBox.grabKeyboardFocus();
    // The character goes behind text already in the box, so typing in the list extends a search.
    searchBox.moveCaretToEnd();
    searchBox.insertTextAtCaret (juce::String::charToString (character));
    // Applies the text now rather than when the box's change message arrives; that message then
    // finds nothing new to do.
    searchChanged();
    return true;
}

// Retries a rebuild that was put off. rebuild() stops the timer itself once the button is up.
void CLibraryBrowser::timerCallback()
{
    rebuild();
}

//==============================================================================
bool CLibraryBrowser::matches (const CLibraryEntry& entry) const
{
    // Each word must occur in at least one of the three texts, but not all in the same one: "keys
    // grand" finds Grand.sfz in the folder Keys. Without words everything matches.
    for (const auto& word : searchWords)
        if (! (entry.fileName.containsIgnoreCase (word) || entry.storedName.containsIgnoreCase (word)
                || entry.folder.containsIgnoreCase (word)))
            return false;
    return true;
}

// The pointer leads into entries and is good only until setEntries() replaces them.
const CLibraryEntry* CLibraryBrowser::find (const juce::String& path) const
{
    const auto found = indexOfPath.find (path);
    return found == indexOfPath.end() ? nullptr : &entries[found->second];
}

// Favourites and recent paths may lie outside the library. Those get a bare entry with only path
// and file name, so they can still be listed and chosen.
CLibraryEntry CLibraryBrowser::entryFor (const juce::String& path) const
{
    if (auto* entry = find (path))
        return *entry;
    CLibraryEntry outside;
    outside.path = path;
    // Handles both separators: "C:\Keys\Grand.sfz" gives "Grand.sfz". If one is absent, that step
    // leaves the text as it is.
    outside.fileName = path.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
    return outside;
}

void CLibraryBrowser::rebuild()
{
    // The tree keeps the row under a held mouse button, which must not
    // outlive its item: wait for the release.
    if (tree.isMouseButtonDown (true))
    {
        // Callers have stored their new state already, so the later rebuild uses the latest of it.
        // Until then the old rows stay, and code after a rebuild() call must cope with them.
        startTimer (50);
        return;
    }
    stopTimer();

    // Covers the whole function, early exits included, so the open and selection changes made
    // below are not taken for the user's.
    const juce::ScopedValueSetter<bool> guard (building, true);
    auto newRoot = std::make_unique<FolderItem> (*this, juce::String());
    const bool searching = searchWords.size() > 0;

    if (view == View::all)
    {
        // Seeded with the root under the empty path, where folderFor() always ends.
        std::map<juce::String, FolderItem*> folders { { juce::String(), newRoot.get() } };
        // Finds or creates a folder, parents first: the first request for "Keys/Pianos" creates
        // "Keys" under the root, then "Pianos" under it. Later requests get the same items from
        // the map.
        const std::function<FolderItem*(const juce::String&)> folderFor = [&] (const juce::String& path)
        {
            if (auto found = folders.find (path); found != folders.end())
                return found->second;
            auto* parent = folderFor (parentFolder (path));
            auto* folder = new FolderItem (*this, path);
            // The parent takes ownership; the map only borrows the pointer.
            parent->addSubItem (folder);
            folder->setOpen (searching || openFolders.count (path) > 0);
            folders.emplace (path, folder);
            return folder;
        };
        for (const auto& entry : entries)
        {
            if (! matches (entry))
                continue;
            auto* folder = folderFor (entry.folder);
            folder->addSubItem (new EntryItem (*this, entry, false));
            // Climbs to the root, whose missing parent makes the cast give null and ends the loop.
            for (auto* f = folder; f != nullptr; f = dynamic_cast<FolderItem*> (f->getParentItem()))
                ++f->entryCount;
        }
        RowOrder order { [] (juce::TreeViewItem* item)
            {
                if (auto* folder = dynamic_cast<FolderItem*> (item))
                    return folder->name;
                // The cast holds because the tree contains only folder and entry items.
                auto& entry = static_cast<EntryItem*> (item)->entry;
                // The path breaks ties, so files of the same name in different places keep a fixed
                // order.
                return entry.fileName + "\n" + entry.path;
            } };
        // Sorting an item orders only its direct children, so each folder is sorted in turn.
        for (auto& folder : folders)
            folder.second->sortSubItems (order);
    }
    else
    {
        std::vector<CLibraryEntry> list;
        if (view == View::favourites)
        {
            for (const auto& path : favourites)
                list.push_back (entryFor (path));
            // The set is ordered by path, so it is sorted again by name. The recent list keeps its
            // given order.
            std::stable_sort (list.begin(), list.end(),
                [] (const CLibraryEntry& a, const CLibraryEntry& b)
                { return (a.fileName + "\n" + a.path).compareNatural (b.fileName + "\n" + b.path) < 0; });
        }
        else
        {
            for (const auto& path : recent)
                list.push_back (entryFor (path));
        }
        for (auto& entry : list)
            if (matches (entry))
                newRoot->addSubItem (new EntryItem (*this, std::move (entry), true));
    }

    tree.setOpenCloseButtonsVisible (view == View::all);
    // The tree has to take the new root before root is assigned, because that assignment deletes
    // the old items the tree still points to.
    tree.setRootItem (newRoot.get());
    root = std::move (newRoot);
    // A hidden root is placed above the top by its height, which the tree
    // learns only in its first layout: a second one leaves no blank row.
    tree.setRootItem (nullptr);
    tree.setRootItem (root.get());

    // If the key has no row and there is no search, it is left unchanged, so the selection returns
    // once the row does.
    auto* selected = findItem (root.get(), selectedKey);
    if (selected == nullptr && searching)
    {
        // Typing then Enter loads the first match.
        for (int row = 0; row < tree.getNumRowsInTree() && selected == nullptr; ++row)
            if (auto* item = tree.getItemOnRow (row); item != nullptr && ! item->mightContainSubItems())
                selected = item;
        // Has to be stored here, since itemSelectionChanged() ignores selections made during a
        // rebuild.
        if (selected != nullptr)
            selectedKey = selected->getUniqueName();
    }
    if (selected != nullptr)
    {
        selected->setSelected (true, true);
        tree.scrollToKeepItemVisible (selected);
    }
    updateEmptyText();
}

void CLibraryBrowser::searchChanged()
{
    const auto newText = searchBox.getText();
    // Called from the change message, from keyPressed() and from setSearchText(); text that has
    // been applied already costs no second rebuild.
    if (newText == appliedSearch)
        return;
    appliedSearch = newText;
    searchWords = juce::StringArray::fromTokens (newText, false);
    // Other code takes a non-empty word list to mean that a search is on, so blanks alone must
    // leave it empty.
    searchWords.removeEmptyStrings();
    rebuild();
}

void CLibraryBrowser::updateEmptyText()
{
    juce::String message;
    if (root == nullptr || root->getNumSubItems() == 0)
    {
        // Tells a view that has nothing to list from one whose entries are all filtered out by the
        // search.
        const bool nothingToShow = view == View::all ? entries.empty()
            : view == View::favourites               ? favourites.empty()
                                                     : recent.isEmpty();
        if (! nothingToShow && searchWords.size() > 0)
            message = "Nothing matches \"" + searchBox.getText().trim() + "\"";
        else if (view == View::all)
            message = "No instruments yet: Add folder" + ellipsis + " or Open file" + ellipsis;
        else if (view == View::favourites)
            message = "No favourites yet: click a star to add one";
        else
            message = "Nothing opened yet";
    }
    emptyLabel.setText (message, juce::dontSendNotification);
    emptyLabel.setVisible (message.isNotEmpty());
}

void CLibraryBrowser::updateTabs()
{
    for (size_t i = 0; i < 3; ++i)
        tabs[i].setToggleState ((View) i == view, juce::dontSendNotification);
}

void CLibraryBrowser::moveSelection (int delta)
{
    const auto rows = tree.getNumRowsInTree();
    if (rows == 0)
        return;
    const auto* current = tree.getSelectedItem (0);
    // With nothing selected, down starts before the first row and up after the last: with five
    // rows, -1 + 1 selects row 0 and 5 - 1 selects row 4.
    const auto from = current != nullptr ? current->getRowNumberInTree() : (delta > 0 ? -1 : rows);
    // The limits stop the selection at either end instead of wrapping round. Folder rows are stops
    // too.
    if (auto* item = tree.getItemOnRow (juce::jlimit (0, rows - 1, from + delta)))
    {
        item->setSelected (true, true);
        tree.scrollToKeepItemVisible (item);
    }
}

// On a folder, Enter opens or closes it instead of loading something.
void CLibraryBrowser::chooseSelected()
{
    auto* item = tree.getSelectedItem (0);
    if (auto* entryItem = dynamic_cast<EntryItem*> (item))
        choose (entryItem->entry.path);
    else if (item != nullptr)
        item->setOpen (! item->isOpen());
}

void CLibraryBrowser::choose (const juce::String& path)
{
    if (onChoose)
        onChoose (path); // may delete this
}

void CLibraryBrowser::toggleFavourite (const juce::String& path)
{
    const bool favourite = ! isFavourite (path);
    if (favourite)
        favourites.insert (path);
    else
        favourites.erase (path);
    // Only a repaint, so an un-starred row stays in the Favourites view. It comes before the
    // callback, after which the browser may be gone.
    tree.repaint();
    if (onFavouriteChanged)
        onFavouriteChanged (path, favourite); // may delete this
}

void CLibraryBrowser::revealLoaded()
{
    auto* item = findItem (root.get(), "e:" + loadedPath);
    if (item == nullptr)
        return;
    openAncestors (item);
    // The loaded entry is selected only if there is no remembered selection; the user's own choice
    // stays, though the list still scrolls to the loaded entry.
    if (selectedKey.isEmpty())
    {
        item->setSelected (true, true);
        selectedKey = item->getUniqueName();
    }
    tree.scrollToKeepItemVisible (item);
}

//==============================================================================
namespace
{
juce::StringArray libraryRoots (const juce::String& folders)
{
    juce::StringArray roots;
    // Quotes protect a semicolon inside a folder name. They are still part of the token, which is
    // why unquoted() follows.
    roots.addTokens (folders, ";", "\"");
    roots.trim();
    roots.removeEmptyStrings();

    for (auto& root : roots)
        root = juce::File (root.unquoted()).getFullPathName();

    return roots;
}

/** A folder below the library folder that holds it; with several library
    folders, that folder's own name comes first. */
juce::String treeFolderOf (const juce::File& folder, const juce::StringArray& roots)
{
    for (const auto& root : roots)
    {
        const juce::File rootFile (root);

        // The first library folder in the list that contains the folder wins, which matters when
        // one lies inside another.
        if (folder == rootFile || folder.isAChildOf (rootFile))
        {
            auto relative = folder == rootFile ? juce::String() : folder.getRelativePathFrom (rootFile);
            // The tree splits paths on "/" only, so Windows separators have to be converted.
            relative = relative.replaceCharacter ('\\', '/');

            // For /lib/Keys with /lib as the only library folder the result is "Keys"; with a
            // second library folder it is "lib/Keys", and /lib itself gives "lib".
            if (roots.size() > 1)
                relative = rootFile.getFileName() + (relative.isNotEmpty() ? "/" + relative : juce::String());

            return relative;
        }
    }

    // A folder outside the library folders is known by its own name alone.
    return folder.getFileName();
}

/** "Bank.sf2#B:P": the bank's path, bank and program; false for a plain file. */
bool splitPreset (const juce::String& path, juce::String& bankPath, int& bank, int& program)
{
    // The last "#" counts, so one in a folder name does no harm.
    const auto hash = path.lastIndexOfChar ('#');

    if (hash < 0)
        return false;

    const auto numbers = path.substring (hash + 1);

    // Needs at least one digit before the colon and nothing but digits and colons: "0:12" passes,
    // while ".sfz", "12" and ":5" make it a plain file. The output arguments are untouched then.
    if (! numbers.containsOnly ("0123456789:") || numbers.indexOfChar (':') <= 0)
        return false;

    bankPath = path.substring (0, hash);
    bank = numbers.upToFirstOccurrenceOf (":", false, false).getIntValue();
    program = numbers.fromFirstOccurrenceOf (":", false, false).getIntValue();
    return true;
}
} // namespace

// Gives one entry per path in the same order. storedNameOf is called once for each path and must
// not be empty.
std::vector<CLibraryEntry> CLibraryBrowser::makeEntries (const juce::StringArray& paths,
    const std::function<juce::String (const juce::String&)>& storedNameOf, const juce::String& folders)
{
    const auto roots = libraryRoots (folders);
    std::vector<CLibraryEntry> made;

    for (const auto& path : paths)
    {
        CLibraryEntry entry;
        entry.path = path;
        entry.storedName = storedNameOf (path);

        juce::String bankPath;
        int bank = 0, program = 0;

        if (splitPreset (path, bankPath, bank, program))
        {
            // A bank is a folder of its presets.
            const juce::File bankFile (bankPath);
            const auto folder = treeFolderOf (bankFile.getParentDirectory(), roots);
            entry.folder = (folder.isNotEmpty() ? folder + "/" : juce::String()) + bankFile.getFileName();
            // "/lib/Keys/Bank.sf2#0:5" with the stored name "Harp" and the single library folder
            // /lib becomes "000:005 Harp" in the folder "Keys/Bank.sf2".
            entry.fileName = juce::String (bank).paddedLeft ('0', 3) + ":" + juce::String (program).paddedLeft ('0', 3)
                + " " + entry.storedName;
            // Already part of the file name above, so keeping it would show the name twice in the
            // row.
            entry.storedName = {};
        }
        else
        {
            const juce::File file (path);
            entry.fileName = file.getFileName();
            entry.folder = treeFolderOf (file.getParentDirectory(), roots);

            // SFZ files are listed by their file name alone.
            if (entry.storedName == file.getFileNameWithoutExtension())
                entry.storedName = {};
        }

        made.push_back (std::move (entry));
    }

    return made;
}
