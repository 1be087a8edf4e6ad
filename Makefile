# A thin front for CMake. Every target first installs the Debian packages that it lacks.
JOBS ?= $(shell nproc)
BUILD = cmake --build --parallel $(JOBS) --preset

.PHONY: all demo test bench lint format clean setup configure-release configure-checked

all: configure-release
	$(BUILD) release --target kvqxurm

demo: configure-release
	$(BUILD) release --target erase_folder
	scripts/wine-run build/release/bin/erase_folder.exe

test: configure-checked configure-release
	$(BUILD) checked
	$(BUILD) release --target export_tests
	scripts/wine-session ctest --preset release --parallel $(JOBS)
	scripts/wine-session ctest --preset checked --parallel $(JOBS)

bench: configure-release
	$(BUILD) release --target benchmarks
	@build/release/bin/random_fill_bench
	@scripts/wine-run build/release/bin/jobs_bench.exe --minimal

lint: configure-checked
	scripts/lint

format: setup
	scripts/lint --format

clean:
	rm -rf build

setup:
	@scripts/setup

configure-release configure-checked: configure-%: setup
	@cmake --preset $* --log-level=WARNING >/dev/null
