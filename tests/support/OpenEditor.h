#pragma once

// A processor's editor held by a test and closed the way a host closes it:
// the processor is told before the editor goes.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace orvel::test
{

template <typename Editor> struct EditorCloser
{
    void operator() (Editor* editor) const
    {
        if (editor != nullptr)
        {
            editor->processor.editorBeingDeleted (editor);
            delete editor;
        }
    }
};

template <typename Editor = juce::AudioProcessorEditor>
using OpenEditor = std::unique_ptr<Editor, EditorCloser<Editor>>;

/** The processor's editor, as Editor (null when it is another kind). */
template <typename Editor = juce::AudioProcessorEditor> OpenEditor<Editor> openEditor (juce::AudioProcessor& processor)
{
    return OpenEditor<Editor> (dynamic_cast<Editor*> (processor.createEditorIfNeeded()));
}

} // namespace orvel::test
