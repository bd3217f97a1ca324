"""The stack report's call-chain walk, on call graphs the target's compiler writes for small units."""

import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "cross_report")
loader = importlib.machinery.SourceFileLoader("cross_report", SCRIPT)
spec = importlib.util.spec_from_loader("cross_report", loader)
cross_report = importlib.util.module_from_spec(spec)
loader.exec_module(cross_report)

# A kernel task body that calls a trampoline through a pointer, which calls the entry through a pointer;
# the entry's deepest callee is `deep`. `wild` calls out through a pointer of its own, `rec` recurses,
# both units have a static `helper` of different frame sizes, `speaks` calls a function that the
# link wraps, `dyn` has a frame of dynamic size, and `floats` reaches a function that uses the FPU.
UNIT_A = r"""
typedef int (*fn)(void*);
struct task { fn call; void* arg; };
struct hop { fn call; void* arg; };
int sink(volatile char* p);
__attribute__((noinline)) int deep(void) { volatile char b[200]; return sink(b); }
__attribute__((noinline)) int shallow(void) { volatile char b[8]; return sink(b); }
__attribute__((noinline)) static int helper(void) { volatile char b[16]; return sink(b); }
int entry(void* arg) { (void)arg; return deep() + shallow(); }
int mine(void) { return helper(); }
fn out;
int wild(void* arg) { return out(arg) + shallow(); }
int trampoline(void* arg) { struct hop* h = arg; volatile char b[24]; sink(b); return h->call(h->arg); }
void body(struct task* t) { volatile char b[40]; sink(b); t->call(t->arg); }
int leaf(void) { volatile char b[64]; return sink(b); }
int console_out(const char* text);
int __wrap_console_out(const char* text) { volatile char b[320]; (void)text; return sink(b); }
int speaks(void) { return console_out("hello"); }
int rec(int n) { return n ? rec(n - 1) + leaf() : 0; }
int dyn(int n) { volatile char b[n]; return sink(b); }
int lean(void* arg) { (void)arg; return leaf(); }
__attribute__((noinline)) float scale(float x) { return x * 1.5f; }
int floats(void* arg) { (void)arg; return (int)scale(2.0f) + leaf(); }
"""
UNIT_B = r"""
int sink(volatile char* p);
__attribute__((noinline)) static int helper(void) { volatile char b[600]; return sink(b); }
int other(void) { return helper(); }
"""


class CallChains(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        objects = os.path.join(cls.work.name, "CMakeFiles", "fixture.dir")
        os.makedirs(objects)
        for name, text in (("a.c", UNIT_A), ("b.c", UNIT_B)):
            source = os.path.join(cls.work.name, name)
            with open(source, "w") as f:
                f.write(text)
            subprocess.run(["arm-none-eabi-gcc", "-mcpu=cortex-m4", "-mthumb", "-mfloat-abi=hard",
                            "-mfpu=fpv4-sp-d16", "-O0", "-fstack-usage", "-fcallgraph-info=su", "-c", source,
                            "-o", os.path.join(objects, name + ".obj")], check=True)
        cls.graph = cross_report.Graph()
        cls.graph.load(cls.work.name)
        cls.graph.load_fpu_use()
        cls.chain = cross_report.Chain(cls.graph)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def key(self, name, unit=None):
        return self.graph.find(name, unit)

    def frame(self, name, unit=None):
        return self.graph.frames[self.key(name, unit)][0]

    def names(self, path):
        return [cross_report.unqualified(self.graph.labels[k]) for k in path]

    def test_a_chain_through_the_trampolines_pointers_is_exact(self):
        depth, path, lower = self.chain.staged([self.key("body"), self.key("trampoline"), self.key("entry")])
        expected = self.frame("body") + self.frame("trampoline") + self.frame("entry") + self.frame("deep")
        self.assertEqual((depth, self.names(path), lower), (expected, ["body", "trampoline", "entry", "deep"],
                                                            False))

    def test_a_pointer_call_below_the_entry_makes_a_lower_bound(self):
        depth, path, lower = self.chain.staged([self.key("body"), self.key("wild")])
        self.assertEqual(self.names(path), ["body", "wild", "shallow"])
        self.assertTrue(lower)
        # And the body's own pointer call, left unresolved, does too.
        self.assertTrue(self.chain.deepest(self.key("body"))[2])

    def test_a_static_function_is_the_callers_own_unit_not_a_larger_namesake(self):
        frames = {}
        for caller in ("mine", "other"):
            _, path, _ = self.chain.deepest(self.key(caller))
            self.assertEqual(self.names(path), [caller, "helper"])
            frames[caller] = self.graph.frames[path[1]][0]
        self.assertLess(frames["mine"], 600)
        self.assertGreater(frames["other"], 600)

    def test_a_call_the_link_wraps_counts_its_wrapper(self):
        depth, path, _ = self.chain.deepest(self.key("speaks"))
        self.assertEqual((depth, self.names(path)), (self.frame("speaks") + self.frame("__wrap_console_out"),
                                                     ["speaks", "__wrap_console_out"]))

    def test_recursion_counts_one_round_and_is_a_lower_bound(self):
        depth, path, lower = self.chain.deepest(self.key("rec"))
        self.assertEqual((depth, self.names(path), lower), (self.frame("rec") + self.frame("leaf"),
                                                            ["rec", "leaf"], True))

    def test_each_unknown_is_named_with_its_kind(self):
        cases = [
            (["body", "wild"], {cross_report.POINTER: ["wild"]}),
            (["rec"], {cross_report.RECURSION: ["rec"]}),
            (["dyn"], {cross_report.DYNAMIC: ["dyn"]}),
            (["body", "trampoline", "entry"], {}),
        ]
        for stages, expected in cases:
            with self.subTest(stages=stages):
                _, _, unknown = self.chain.staged_with_unknowns([self.key(name) for name in stages])
                summary = self.chain.unknown_summary(unknown)
                self.assertEqual({kind: names for kind, (_, names) in summary.items()}, expected)

    def report(self, threads):
        out, loud = [], []
        cross_report.stack_report(self.work.name, None, out, loud, threads)
        return out, loud

    def test_a_thread_past_the_margin_fails_with_the_least_stack_that_keeps_it(self):
        # The registers a switched-out task keeps count with its chain: the FPU's only where it is used.
        for entry, regs in (("entry", cross_report.SAVED_REGISTERS), ("floats", cross_report.SAVED_REGISTERS_FPU)):
            with self.subTest(entry=entry):
                staged = [("body", None), ("trampoline", None), (entry, None)]
                depth = self.chain.staged([self.key(name) for name, _ in staged])[0]
                least = cross_report.least_stack(depth + regs)
                self.assertTrue(cross_report.within_margin(depth, least - 8))
                out, loud = self.report([("Roomy", least, staged, "thread"), ("Tight", least - 8, staged, "thread")])
                self.assertEqual(len(loud), 1)
                self.assertIn(f"Tight: known chain {depth} bytes and {regs} bytes of saved registers", loud[0])
                self.assertIn(f"the least stack that keeps them is {least} bytes", loud[0])
                self.assertTrue(any(line.split()[:5] == ["Roomy", "thread", str(least), str(depth), str(regs)]
                                    for line in out))

    def test_a_lower_bound_is_marked_and_says_what_it_leaves_out(self):
        out, loud = self.report([("Wild", 4096, [("body", None), ("wild", None)], "thread"),
                                 ("Exact", 4096, [("body", None), ("lean", None)], "thread")])
        self.assertEqual(loud, [])
        rows = {line.split()[0]: line.split() for line in out if line.startswith(("Wild ", "Exact "))}
        self.assertTrue(rows["Wild"][3].startswith(">="))
        self.assertFalse(rows["Exact"][3].startswith(">="))
        section = out[out.index("Unknown below the figure (what each chain could not follow, the deepest "
                                "known first):") + 1:]
        self.assertEqual(section[0], "  Wild: calls through a pointer in 1 function (wild)")
        self.assertEqual(section[1], "")

    def test_a_thread_without_a_stack_size_fails(self):
        _, loud = self.report([("Nameless", None, [("body", None), ("lean", None)], "thread")])
        self.assertEqual(loud, ["Nameless: no stack size found for it in the sources"])


class Budgets(unittest.TestCase):
    def test_the_least_stack_keeps_a_fifth_free_in_whole_units(self):
        for depth, least in ((0, 0), (409, 512), (410, 520), (580, 728), (1772, 2216)):
            with self.subTest(depth=depth):
                self.assertEqual(cross_report.least_stack(depth), least)
                self.assertTrue(cross_report.within_margin(depth, least))
                if least:
                    self.assertFalse(cross_report.within_margin(depth, least - cross_report.STACK_UNIT))

    def test_code_and_data_are_held_against_the_boards_regions(self):
        regions = cross_report.memory_regions("""
            MEMORY
            {
                FLASH (rx) : ORIGIN = 0x08001000, LENGTH = 0x1000
                RAM (rwx) : ORIGIN = 0x00000000, LENGTH = 160000
            }""")
        self.assertEqual(regions, {"FLASH": (0x08001000, 4096), "RAM": (0, 160000)})
        heap = cross_report.HEAP_SECTION_BYTES
        cases = [
            ((4000, 96, 0), (True, True)),
            ((4000, 97, 0), (False, True)),
            ((0, 0, 160000 - heap), (True, True)),
            ((0, 1, 160000 - heap), (True, False)),
        ]
        for (text, data, bss), fits in cases:
            with self.subTest(text=text, data=data, bss=bss):
                verdicts = cross_report.memory_verdicts(text, data, bss, regions)
                self.assertEqual(tuple(v[3] for v in verdicts), fits)
        flash_only = cross_report.memory_verdicts(1, 0, 0, {"FLASH": (0, 4096)})
        self.assertEqual([(v[2], v[3]) for v in flash_only], [(4096, True), (None, False)])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:])
