#pragma once

// buildSidePanelFrame: the frame of an island side panel. It fills `panel` with a VantPanel
// (16 px padding) holding a header row above a body column, then a closing stretch. The header
// starts with the title in the large title style, or only with a stretch when the panel's parent
// is embedded in a host that shows its own title; the panel adds its actions to it.
//
//   const SidePanelFrame frame = buildSidePanelFrame(this, QStringLiteral("成员"), 1);
//   _header = frame.header;
//   _bodyLayout = frame.body;

class QHBoxLayout;
class QString;
class QVBoxLayout;
class QWidget;

struct SidePanelFrame final {
    QHBoxLayout *header = nullptr;
    QVBoxLayout *body = nullptr;
};

// `titleLines` as for themedTextLine: 1 keeps the title on one line, 0 wraps it.
SidePanelFrame buildSidePanelFrame(QWidget *panel, const QString &title, int titleLines = 0);
