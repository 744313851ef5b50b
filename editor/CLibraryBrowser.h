#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

/** One instrument (or bank preset) the library browser lists. */
struct CLibraryEntry
{
    juce::String path;           // what the window loads: a file path, or "Bank.sf2#0:5" for a bank preset
    juce::String fileName;       // shown first: "Horn.qrx", or for a preset "000:005 Piano"
    juce::String storedName;     // the name stored in the file; shown dimmed where it differs
    juce::String folder;         // '/'-separated tree path below the library root; empty = root
    bool missingSamples = false; // warning mark and tooltip
};

/** The library browser shown over the player surface: a search box, the
    views "All" (a tree by folder), "Favourites" and "Recent" (flat lists),
    a footer with the library actions and a status line.

    It knows nothing of the processor: the window feeds it entries and
    listens to the callbacks. Message thread only; nothing modal.

    Keys: typing goes to the search box, Up and Down move the selection,
    Enter chooses (or opens and closes a folder), Escape clears the search
    or, when it is empty, closes; F toggles the selected entry's star while
    the list has the focus. */
class CLibraryBrowser : public juce::Component, private juce::KeyListener, private juce::Timer
{
public:
    enum class View
    {
        all,
        favourites,
        recent
    };

    CLibraryBrowser();
    ~CLibraryBrowser() override;

    /** Entries for library paths (files, or bank presets "Bank.sf2#B:P"):
        file names, folders below the library folder (roots: the library's
        ';'-separated folders) that holds each, a bank's presets below the
        bank's name. storedNameOf gives the name a path's file stores. */
    static std::vector<CLibraryEntry> makeEntries (const juce::StringArray& paths,
        const std::function<juce::String (const juce::String&)>& storedNameOf, const juce::String& roots);

    /** Keeps the search text, the view, the selection and the open folders
        where they still exist. */
    void setEntries (std::vector<CLibraryEntry> entries);
    const std::vector<CLibraryEntry>& getEntries() const noexcept { return entries; }

    /** That entry is ticked and bold, and scrolled into view (its folders
        opened) when shown. */
    void setLoadedPath (const juce::String& path);
    const juce::String& getLoadedPath() const noexcept { return loadedPath; }

    /** Star marks. Paths not among the entries are listed by their file
        name in the Favourites view. */
    void setFavourites (const juce::StringArray& paths);
    bool isFavourite (const juce::String& path) const { return favourites.count (path) > 0; }

    /** Most recent first. */
    void setRecent (const juce::StringArray& paths);

    void setView (View newView);
    View getView() const noexcept { return view; }

    void setSearchText (const juce::String& text);
    juce::String getSearchText() const { return searchBox.getText(); }

    /** Highlights: the selection, stars, the current tab, the tick. */
    void setAccentColour (juce::Colour colour);
    juce::Colour getAccentColour() const noexcept { return accent; }

    void setStatusText (const juce::String& text);

    /** What the list shows now, in display order: the paths of the visible
        entries, every folder taken as open. */
    juce::StringArray getVisiblePaths() const;

    /** The message the body shows instead of an empty list; empty while
        the list has rows. */
    juce::String getEmptyText() const;

    /** The selected entry's path; empty when none or a folder is selected. */
    juce::String getSelectedPath() const;
    /** Selects the entry (opening its folders); false when it is not shown. */
    bool selectPath (const juce::String& path);

    /** The panel drawn into an image at that size, without a window. */
    juce::Image snapshot (int width, int height);

    /** Row height for the current size: rows grow a little with the window. */
    int getRowHeight() const noexcept { return rowHeight; }

    juce::TextEditor& getSearchBox() noexcept { return searchBox; }
    juce::TreeView& getTree() noexcept { return tree; }
    juce::Button& getTabButton (View tab) noexcept { return tabs[(size_t) tab]; }
    juce::Button& getCloseButton() noexcept { return closeButton; }

    std::function<void (const juce::String& path)> onChoose;
    std::function<void (const juce::String& path, bool favourite)> onFavouriteChanged;
    std::function<void()> onOpenFile, onAddFolder, onRescan, onClose;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    bool keyPressed (const juce::KeyPress& key) override;

private:
    class Look;
    class FolderItem;
    class EntryItem;
    friend class FolderItem;
    friend class EntryItem;

    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    void timerCallback() override;
    void showingChanged();

    void rebuild();
    void searchChanged();
    void moveSelection (int delta);
    void chooseSelected();
    void toggleFavourite (const juce::String& path);
    void choose (const juce::String& path);
    void revealLoaded();
    void updateTabs();
    void updateEmptyText();
    const CLibraryEntry* find (const juce::String& path) const;
    CLibraryEntry entryFor (const juce::String& path) const;
    bool matches (const CLibraryEntry& entry) const;
    int visibleRowWidth (const juce::TreeViewItem& item, int width) const;

    std::vector<CLibraryEntry> entries;
    std::map<juce::String, size_t> indexOfPath;
    std::set<juce::String> favourites;
    juce::StringArray recent;
    std::set<juce::String> openFolders; // the user's, kept while a search forces folders open
    juce::String loadedPath, selectedKey, appliedSearch;
    juce::StringArray searchWords;
    View view = View::all;
    juce::Colour accent { 0xFF4FA3E0 };
    int rowHeight = 24;
    bool building = false, wasShowing = false;

    std::unique_ptr<Look> look;
    juce::TextEditor searchBox;
    juce::TextButton tabs[3];
    juce::TextButton closeButton;
    juce::TreeView tree;
    std::unique_ptr<juce::TreeViewItem> root;
    juce::Label emptyLabel, statusLabel;
    juce::TextButton openFileButton, addFolderButton, rescanButton;
    std::unique_ptr<juce::TooltipWindow> tooltips;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CLibraryBrowser)
};
