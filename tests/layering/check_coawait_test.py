#!/usr/bin/env python3
"""Plants each temporary GCC 12 destroys twice inside a co_await expression in a small source file
and checks that scripts/check-coawait names its line, and that the safe forms beside it pass."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-coawait")

# Forms that are safe and must not be reported: named temporaries, captureless lambdas (whose
# bodies are not part of the expression), subscripts, braces outside the awaited expression, and
# brackets inside comments and literals.
SAFE = """\
QCoro::Task<void> Page::run()
{
    const Options options{.title = title, .key = QStringLiteral("k")};
    const bool answer = co_await confirm(this, options);
    const auto finish = [this, epoch] { done(epoch); };
    co_await async::ensure(clear(epoch), finish);
    co_await async::withTimeout(*scheduler, start(config), bound, [] {
        return std::make_exception_ptr(Error{"a", "b"});
    });
    const auto value = co_await fetch(items[index], table[key]);
    if (answer) {
        co_await idle;
    }
    std::vector<int> after{1, 2};
    // co_await confirm(this, {.title = title});
    const QString text = QStringLiteral("co_await f({x})");
    const Error refused = co_await refusalOf(url);
    throw refused;
    co_await send(QStringLiteral("[this] {}"));
}
"""

# (name, code line, expected kind). Each line is planted into the safe file on its own.
PLANTED = [
    ("designated initialiser argument", "    co_await confirm(this, {.title = title});",
     "a braced initialiser as an argument"),
    ("empty braces argument", "    co_await save({});", "a braced initialiser as an argument"),
    ("braces as a later argument", "    co_await poll(std::move(r), supplier, {});", "a braced initialiser as an argument"),
    ("typed braces argument", "    co_await show(Notice{kind, text});", "a braced initialiser as an argument"),
    ("braces in a nested call", "    auto page = co_await async::attempt(repo->fetchPage({}));",
     "a braced initialiser as an argument"),
    ("capturing lambda", "    co_await async::ensure(clear(epoch), [this, epoch] { done(epoch); });",
     "a lambda with captures"),
    ("capture by reference", "    co_await run([&] { return 1; });", "a lambda with captures"),
    ("lambda as the awaited task",
     "    co_await [page]() -> QCoro::Task<void> { co_await page->flush(); }();", "a lambda with captures"),
    ("capturing lambda inside a captureless one's argument list",
     "    co_await when([] { return 1; }, [fence] { return fence.ok(); });", "a lambda with captures"),
    ("thrown awaited result", "    throw co_await refusalOf(url);", "a thrown co_await result"),
]

# A finding that spans lines is reported where the temporary begins.
MULTILINE = """\
QCoro::Task<void> Page::run()
{
    const bool answer = co_await vantrelConfirm(
        this,
        {.title = title, .message = message});
}
"""


def run_checker(root):
    return subprocess.run([sys.executable, CHECKER, "--root", root], capture_output=True, text=True)


def write_source(root, text):
    path = os.path.join(root, "src", "features", "alpha", "page.cpp")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(text)


def planted(line):
    lines = SAFE.split("\n")
    lines.insert(2, line)
    return "\n".join(lines)


class CheckCoawaitTest(unittest.TestCase):
    def test_safe_forms_pass(self):
        with tempfile.TemporaryDirectory() as root:
            write_source(root, SAFE)
            result = run_checker(root)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_each_planted_temporary_is_named_with_its_line(self):
        for name, line, kind in PLANTED:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_source(root, planted(line))
                result = run_checker(root)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertEqual(len(result.stdout.splitlines()), 1, result.stdout)
                self.assertIn(os.path.join("src", "features", "alpha", "page.cpp") + ":3: " + kind, result.stdout)

    def test_expression_across_lines_is_read_to_its_end(self):
        with tempfile.TemporaryDirectory() as root:
            write_source(root, MULTILINE)
            result = run_checker(root)
            self.assertEqual(result.returncode, 1, result.stdout)
            self.assertIn("page.cpp:5: a braced initialiser as an argument", result.stdout)

    def test_exemption_needs_a_reason(self):
        line = "    co_await move(Point{1, 2}); // coawait-safe: two ints"
        with tempfile.TemporaryDirectory() as root:
            write_source(root, planted(line))
            self.assertEqual(run_checker(root).returncode, 0)
            write_source(root, planted(line.replace(" two ints", "")))
            self.assertEqual(run_checker(root).returncode, 1)


if __name__ == "__main__":
    unittest.main()
