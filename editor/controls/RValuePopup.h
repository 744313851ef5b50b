#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** What a knob or fader shows of its value: a small bubble beside it while
    hovered or dragged, and a text editor over it for typing a value. Both
    sit in the control's parent, so they may reach over its neighbours; a
    control without a parent shows neither (the text is still kept). They
    are never windows of their own: a plug-in's window is all there is.
    Message thread only. */
class RValuePopup : private juce::TextEditor::Listener
{
public:
    explicit RValuePopup (juce::Component& controlIn)
        : control (controlIn)
    {
    }

    ~RValuePopup() override
    {
        if (editor != nullptr)
            editor->removeListener (this);
    }

    //==============================================================================
    void showBubble (const juce::String& text)
    {
        bubbleText = text;
        auto* parent = control.getParentComponent();

        if (parent == nullptr || editor != nullptr)
            return;

        if (bubble == nullptr)
        {
            bubble = std::make_unique<Bubble>();
            parent->addChildComponent (bubble.get());
        }

        bubble->text = text;
        bubble->setPosition (&control, 4, 6);
        bubble->setVisible (true);
        bubble->toFront (false);
        bubble->repaint();
    }

    /** New text for a bubble that shows; nothing otherwise. */
    void updateBubble (const juce::String& text)
    {
        if (isBubbleShown())
            showBubble (text);
    }

    void hideBubble() { bubble.reset(); }

    bool isBubbleShown() const noexcept { return bubble != nullptr && bubble->isVisible(); }
    const juce::String& getBubbleText() const noexcept { return bubbleText; }

    /** The bubble itself, while it shows. */
    juce::Component* getBubble() const noexcept { return bubble.get(); }

    //==============================================================================
    /** Opens the editor holding text, all selected. Enter hands its text to
        commit (the editor closes first); Escape and losing the focus close
        it without a change. */
    void beginTyping (const juce::String& text, std::function<void (const juce::String&)> commitIn)
    {
        cancelTyping();
        hideBubble();
        commit = std::move (commitIn);

        auto* parent = control.getParentComponent();
        auto* host = parent != nullptr ? parent : &control;
        const auto around = parent != nullptr ? control.getBounds() : control.getLocalBounds();
        auto area = juce::Rectangle<int> (std::max (around.getWidth(), 64), 22).withCentre (around.getCentre());

        // Kept inside what holds it where there is room.
        area = area.constrainedWithin (host->getLocalBounds());

        editor = std::make_unique<juce::TextEditor>();
        editor->setJustification (juce::Justification::centred);
        editor->setSelectAllWhenFocused (true);
        editor->setText (text, false);
        editor->selectAll();
        editor->setTitle (control.getTitle());
        editor->setBounds (area);
        editor->addListener (this);
        host->addAndMakeVisible (editor.get());
        editor->toFront (false);

        if (editor->isShowing())
            editor->grabKeyboardFocus();
    }

    void cancelTyping() { closeEditor(); }

    bool isTyping() const noexcept { return editor != nullptr; }
    juce::TextEditor* getTextEditor() const noexcept { return editor.get(); }

private:
    struct Bubble : public juce::BubbleComponent
    {
        Bubble()
        {
            setAllowedPlacement (above | below | left | right);
            setAlwaysOnTop (true);
            setAccessible (false);
        }

        juce::Font font() const { return juce::Font (13.0f); }

        void getContentSize (int& width, int& height) override
        {
            width = font().getStringWidth (text) + 12;
            height = juce::roundToInt (font().getHeight()) + 6;
        }

        void paintContent (juce::Graphics& g, int width, int height) override
        {
            g.setFont (font());
            g.setColour (findColour (juce::TooltipWindow::textColourId, true));
            g.drawFittedText (text, 0, 0, width, height, juce::Justification::centred, 1);
        }

        juce::String text;
    };

    void closeEditor()
    {
        if (editor == nullptr)
            return;

        // Deleting it inside its own listener call is what juce::Label does:
        // the editor stops calling listeners once it is gone.
        editor->removeListener (this);
        editor.reset();
        commit = nullptr;
    }

    void textEditorReturnKeyPressed (juce::TextEditor& e) override
    {
        const auto text = e.getText();
        auto toCall = std::move (commit);
        closeEditor();

        if (toCall != nullptr)
            toCall (text);
    }

    void textEditorEscapeKeyPressed (juce::TextEditor&) override { closeEditor(); }
    void textEditorFocusLost (juce::TextEditor&) override { closeEditor(); }

    juce::Component& control;
    std::unique_ptr<Bubble> bubble;
    juce::String bubbleText;
    std::unique_ptr<juce::TextEditor> editor;
    std::function<void (const juce::String&)> commit;

    JUCE_DECLARE_NON_COPYABLE (RValuePopup)
};
