# The two commands of the README, plus the pieces they are made of.
PRESET ?= sim
JOBS ?= $(shell nproc)

.PHONY: all bootstrap configure build test test-asan run clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

# Every test of one preset (PRESET=sim-asan for the sanitizer build).
test: build
	@ctest --preset $(PRESET) -j $(JOBS)

test-asan:
	@$(MAKE) --no-print-directory test PRESET=sim-asan

run: build
	@scripts/run

clean:
	rm -rf build
