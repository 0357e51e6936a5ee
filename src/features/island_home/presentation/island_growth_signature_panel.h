#pragma once

// The sheet that tells what an island's character means: its label as the title, the
// description, the secondary kind's line and, while a new one forms, "新的气质正在形成。". A press
// beside it, Escape or "关闭" closes it.

#include "features/island_growth/domain/island_growth.h"

class QWidget;
class VantrelDialog;

// Opens the sheet over `context`'s window; it deletes itself once closed.
VantrelDialog *showIslandGrowthSignaturePanel(QWidget *context, const IslandGrowthSignatureProjection &signature);
