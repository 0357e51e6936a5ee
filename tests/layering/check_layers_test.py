#!/usr/bin/env python3
"""Plants one violation of each kind in a small tree and checks that scripts/check-layers names it,
and that the same tree without the violation passes."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers")

CLEAN_TREE = {
    "src/shared/text/utf16.h": "#pragma once\n#include <QString>\n",
    "src/base/async/scheduler.h": '#pragma once\n#include "shared/text/utf16.h"\n',
    "src/platform/store.h": '#pragma once\n#include "base/async/scheduler.h"\n',
    "src/core/network/client.h": '#pragma once\n#include "platform/store.h"\n',
    "src/platform/video/ui/view.h": '#pragma once\n#include <QWidget>\n#include "platform/store.h"\n',
    "src/design/shell/panel.h": "#pragma once\n#include <QWidget>\n",
    "src/design/theme/colors.h": "#pragma once\n#include <QColor>\n",
    "src/features/alpha/CMakeLists.txt": (
        "vantrel_feature(alpha\n  SOURCES domain/model.cpp\n  PUBLIC_HEADERS\n    domain/model.h\n"
        "  UI_SOURCES presentation/page.cpp\n  UI_PUBLIC_HEADERS presentation/page.h\n)\n"),
    "src/features/alpha/domain/model.h": '#pragma once\n#include "core/network/client.h"\n#include "design/theme/colors.h"\n',
    "src/features/alpha/domain/secret.h": "#pragma once\n",
    "src/features/alpha/presentation/page.h": '#pragma once\n#include "design/shell/panel.h"\n#include "features/alpha/domain/model.h"\n',
    "src/features/beta/CMakeLists.txt": "vantrel_feature(beta\n  SOURCES controllers/c.cpp\n  PUBLIC_HEADERS controllers/c.h\n)\n",
    "src/features/beta/controllers/c.h": "#pragma once\n",
    "src/features/beta/controllers/c.cpp": '#include "features/alpha/domain/model.h"\n',
    "src/features/beta/presentation/view.cpp": (
        '#include "features/alpha/presentation/page.h"\n'
        '#include "features/island_scene/scene_world/presentation/surface.h"\n'),
    # A third folder above beta, so that one include from alpha closes a cycle of three.
    "src/features/gamma/CMakeLists.txt": "vantrel_feature(gamma\n  SOURCES controllers/g.cpp\n  PUBLIC_HEADERS controllers/g.h\n)\n",
    "src/features/gamma/controllers/g.h": "#pragma once\n",
    "src/features/gamma/controllers/g.cpp": '#include "features/beta/controllers/c.h"\n',
    "src/app/main.cpp": '#include "features/alpha/presentation/page.h"\n#include <QApplication>\n',
    # The island scene's stage libraries as the CMake of its two folders declares them, each
    # including only stages it depends on; the palette catalogue in render/ is data, as is the
    # repository of data/.
    "src/features/island_scene_model/CMakeLists.txt": (
        "vantrel_island_scene_stage(world AREAS world.cmake)\n"
        "vantrel_island_scene_stage(mutation AREAS mutation.cmake STAGES world)\n"
        "vantrel_island_scene_stage(bundle AREAS bundle.cmake STAGES world)\n"
        "vantrel_island_scene_stage(visuals AREAS visuals.cmake STAGES world)\n"
        "vantrel_island_scene_stage(data AREAS data.cmake STAGES bundle visuals mutation world)\n"
        "vantrel_island_scene_stage(render AREAS render.cmake STAGES visuals world)\n"
        "vantrel_island_scene_stage(game AREAS game.cmake STAGES render visuals world)\n"
        "vantrel_feature(island_scene_model)\n"),
    "src/features/island_scene/CMakeLists.txt": (
        "vantrel_island_scene_stage(shell AREAS shell.cmake STAGES game render data)\n"
        "vantrel_island_scene_stage(interaction AREAS interaction.cmake STAGES game render data)\n"
        "vantrel_feature(island_scene\n  UI_SOURCES presentation/view.cpp\n)\n"),
    "src/features/island_scene_model/data.cmake": (
        "list(APPEND island_scene_sources\n  ${CMAKE_CURRENT_LIST_DIR}/data/api_repository.cpp\n"
        "  ${CMAKE_CURRENT_LIST_DIR}/controllers/controller.cpp\n"
        "  ${CMAKE_CURRENT_LIST_DIR}/render/island_scene_placeable_catalog.cpp)\n"
        "list(APPEND island_scene_ui_sources ${CMAKE_CURRENT_LIST_DIR}/presentation/widget.cpp)\n"),
    "src/features/island_scene_model/domain/bundle.h": "#pragma once\n",
    "src/features/island_scene_model/domain/scene_world/projection.h": '#pragma once\n#include "features/island_scene_model/domain/bundle.h"\n',
    "src/features/island_scene_model/domain/scene_mutation/coordinator.h":
        '#pragma once\n#include "features/island_scene_model/domain/scene_world/projection.h"\n',
    "src/features/island_scene_model/data/bundle_dto.h": '#pragma once\n#include "features/island_scene_model/domain/bundle.h"\n',
    "src/features/island_scene_model/data/api_repository.h": (
        '#pragma once\n#include "features/island_scene_model/data/bundle_dto.h"\n'
        '#include "features/island_scene_model/domain/scene_mutation/coordinator.h"\n'),
    "src/features/island_scene_model/controllers/controller.h": '#pragma once\n#include "features/island_scene_model/data/api_repository.h"\n',
    "src/features/island_scene_model/runtime/visuals/painter.h": '#pragma once\n#include "features/island_scene_model/domain/bundle.h"\n',
    "src/features/island_scene_model/render/island_scene_placeable_catalog.h": '#pragma once\n#include "features/island_scene_model/domain/bundle.h"\n',
    "src/features/island_scene_model/catalogue/assets.h": '#pragma once\n#include "features/island_scene_model/render/island_scene_placeable_catalog.h"\n',
    "src/features/island_scene_model/render/view_model.h": '#pragma once\n#include "features/island_scene_model/runtime/visuals/painter.h"\n',
    "src/features/island_scene_model/game/game.h": '#pragma once\n#include "features/island_scene_model/render/view_model.h"\n',
    # A feature inside the island scene's folder, as one of its stages: public headers and a
    # presentation library of its own.
    "src/features/island_scene/scene_world/CMakeLists.txt": (
        "vantrel_feature(scene_world\n  SOURCES host/host.cpp\n  PUBLIC_HEADERS host/host.h\n"
        "  UI_SOURCES presentation/surface.cpp\n  UI_PUBLIC_HEADERS presentation/surface.h\n)\n"),
    "src/features/island_scene/scene_world/host/host.h": '#pragma once\n#include "features/island_scene_model/domain/bundle.h"\n',
    "src/features/island_scene/scene_world/host/private.h": "#pragma once\n",
    "src/features/island_scene/scene_world/presentation/surface.h": (
        '#pragma once\n#include <QWidget>\n#include "features/island_scene/scene_world/host/host.h"\n'),
    "src/features/island_scene/shell/session.h": (
        '#pragma once\n#include "features/island_scene_model/game/game.h"\n'
        '#include "features/island_scene_model/controllers/controller.h"\n'
        '#include "features/island_scene/scene_world/host/private.h"\n'),
    "src/features/island_scene/interaction/dispatcher.h": '#pragma once\n#include "features/island_scene_model/game/game.h"\n',
    "src/features/island_scene/presentation/view.cpp": (
        '#include "features/island_scene/shell/session.h"\n#include "features/island_scene/interaction/dispatcher.h"\n'),
    # A POSIX-only header in a file of its own platform.
    "src/platform/process_posix.cpp": "#include <unistd.h>\n#include <sys/types.h>\n",
}

PLANTED = [
    ("upward include", "src/core/network/client.h", '#pragma once\n#include "design/shell/panel.h"\n',
     "upward include: core includes design header design/shell/panel.h"),
    ("platform reaching core", "src/platform/store.h", '#pragma once\n#include "core/network/client.h"\n',
     "upward include: platform includes core header core/network/client.h"),
    ("private header of another feature", "src/features/beta/controllers/c.cpp",
     '#include "features/alpha/domain/secret.h"\n',
     "cross-feature include of a private header: feature beta includes features/alpha/domain/secret.h"),
    ("app reaching a private header", "src/app/main.cpp", '#include "features/alpha/domain/secret.h"\n',
     "the app includes a private header of feature alpha"),
    ("widgets in a controller", "src/features/beta/controllers/c.cpp", "#include <QLabel>\n",
     "QtWidgets outside design, app and _ui libraries: QLabel"),
    ("widgets through a design header", "src/features/alpha/domain/model.h",
     '#pragma once\n#include "design/shell/panel.h"\n',
     "QtWidgets outside design, app and _ui libraries: design/shell/panel.h -> QWidget"),
    ("widgets through the module path", "src/core/network/client.h", "#pragma once\n#include <QtWidgets/QWidget>\n",
     "QtWidgets outside design, app and _ui libraries: QtWidgets/QWidget"),
    ("platform library reaching its view", "src/platform/store.h", '#pragma once\n#include "platform/video/ui/view.h"\n',
     "QtWidgets outside design, app and _ui libraries: platform/video/ui/view.h -> QWidget"),
    ("feature library reaching its own ui", "src/features/alpha/domain/model.h",
     '#pragma once\n#include "features/alpha/presentation/page.h"\n',
     "the widget-free library of feature alpha includes its own _ui header"),
    ("scene bundle reaching the game", "src/features/island_scene_model/data/bundle_dto.h",
     '#pragma once\n#include "features/island_scene_model/game/game.h"\n',
     "include of a stage not depended on in feature island_scene: bundle includes game header "
     "features/island_scene_model/game/game.h"),
    ("scene render reaching the shell", "src/features/island_scene_model/render/view_model.h",
     '#pragma once\n#include "features/island_scene/shell/session.h"\n',
     "include of a stage not depended on in feature island_scene: render includes shell header"),
    ("scene domain reaching its bundle", "src/features/island_scene_model/domain/bundle.h",
     '#pragma once\n#include "features/island_scene_model/data/bundle_dto.h"\n',
     "include of a stage not depended on in feature island_scene: world includes bundle header"),
    # Stages that once shared a rank: each is its own library now.
    ("scene interaction reaching the shell", "src/features/island_scene/interaction/dispatcher.h",
     '#pragma once\n#include "features/island_scene/shell/session.h"\n',
     "include of a stage not depended on in feature island_scene: interaction includes shell header"),
    ("scene world reaching the mutations", "src/features/island_scene_model/domain/scene_world/projection.h",
     '#pragma once\n#include "features/island_scene_model/domain/scene_mutation/coordinator.h"\n',
     "include of a stage not depended on in feature island_scene: world includes mutation header"),
    ("scene bundle reaching the controllers", "src/features/island_scene_model/data/bundle_dto.h",
     '#pragma once\n#include "features/island_scene_model/controllers/controller.h"\n',
     "include of a stage not depended on in feature island_scene: bundle includes data header"),
    ("scene visuals reaching the render model", "src/features/island_scene_model/runtime/visuals/painter.h",
     '#pragma once\n#include "features/island_scene_model/render/view_model.h"\n',
     "include of a stage not depended on in feature island_scene: visuals includes render header"),
    ("a POSIX-only header outside its platform's file", "src/platform/store.h",
     '#pragma once\n#include "base/async/scheduler.h"\n#include <unistd.h>\n',
     "POSIX-only header <unistd.h> outside a *_posix file"),
    ("a POSIX system header outside its platform's file", "src/features/alpha/domain/model.h",
     '#pragma once\n#include "core/network/client.h"\n#include <sys/wait.h>\n',
     "POSIX-only header <sys/wait.h> outside a *_posix file"),
    ("two feature folders including each other", "src/features/alpha/domain/secret.h",
     '#pragma once\n#include "features/beta/controllers/c.h"\n',
     "folders alpha and beta of src/features include each other (beta includes alpha at "
     "src/features/beta/controllers/c.cpp:1)"),
    ("three feature folders including each other in a cycle", "src/features/alpha/domain/secret.h",
     '#pragma once\n#include "features/gamma/controllers/g.h"\n',
     "src/features/alpha/domain/secret.h:2: folders alpha -> gamma -> beta -> alpha of src/features include each "
     "other in a cycle (alpha includes gamma at src/features/alpha/domain/secret.h:2, gamma includes beta at "
     "src/features/gamma/controllers/g.cpp:1, beta includes alpha at src/features/beta/controllers/c.cpp:1)"),
    ("a private header of a feature inside a feature's folder", "src/features/beta/controllers/c.cpp",
     '#include "features/island_scene/scene_world/host/private.h"\n',
     "cross-feature include of a private header: feature beta includes features/island_scene/scene_world/host/private.h"),
    ("widgets outside the presentation of a feature inside a feature's folder",
     "src/features/island_scene/scene_world/host/private.h", "#pragma once\n#include <QWidget>\n",
     "QtWidgets outside design, app and _ui libraries: QWidget"),
    ("the scene-world host reaching the shell", "src/features/island_scene/scene_world/host/private.h",
     '#pragma once\n#include "features/island_scene/shell/session.h"\n',
     "include of a stage not depended on in feature island_scene: scene_world includes shell header"),
    ("a scene folder without a stage", "src/features/island_scene/editing/edit.h", "#pragma once\n",
     "folder editing of feature island_scene belongs to no stage"),
]


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(text)


def run_checker(root):
    return subprocess.run([sys.executable, CHECKER, "--root", root], capture_output=True, text=True)


class CheckLayersTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, CLEAN_TREE)
            result = run_checker(root)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_each_planted_violation_fails_with_its_message(self):
        for name, rel, text, expected in PLANTED:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_tree(root, dict(CLEAN_TREE, **{rel: text}))
                result = run_checker(root)
                self.assertEqual(result.returncode, 1, f"{name}: {result.stdout}")
                self.assertIn(expected, result.stdout)
                self.assertIn(rel, result.stdout)


if __name__ == "__main__":
    unittest.main()
