# The README's commands. Each installs what is missing first.
JOBS ?= $(shell nproc)
# Most tests spend their time waiting on a terminal, a lock or a scheduler, not on the
# processor, so twice as many run side by side as there are build jobs.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
MAKEFLAGS += --no-print-directory
DEMO := build/demo

.PHONY: run test bench fuzz ci-release ci-clang deps build build-test install deb screenshots clean

deps:
	@sh tools/install-deps.sh

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKREDITOR_TESTS=OFF >/dev/null
	cmake --build build -j $(JOBS)

run: build
	@sh tools/make-demo.sh $(DEMO)
	KREDITOR_DRIVE=$(CURDIR)/$(DEMO) KREDITOR_PRINTER=$(CURDIR)/$(DEMO)/printer.out build/kreditor

# The program and its man page below PREFIX (DESTDIR is honoured, as packagers expect).
PREFIX ?= /usr/local
install: build
	cmake --install build --prefix $(PREFIX)

# The Debian package, with its Depends worked out from the linked libraries.
deb: build
	cd build && cpack -G DEB
	@ls build/*.deb

# The pictures of the screens in docs/, made anew over a freshly laid out demo drive.
screenshots: build
	rm -rf build/screens-demo
	build/kreditor_demo build/screens-demo >/dev/null
	build/kreditor_screens build/screens-demo docs
	rm -rf build/screens-demo

# The tests and what they run (the program, its modules, the demo and screenshot tools).
build-test: deps
	cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DKREDITOR_SANITIZE=ON -DKREDITOR_WERROR=ON -DKREDITOR_TESTS=ON >/dev/null
	cmake --build build-test -j $(JOBS) --target kreditor_tests kreditor_e2e

test: build-test
	cd build-test && ctest --output-on-failure -j $(TEST_JOBS)

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKREDITOR_TESTS=ON >/dev/null
	cmake --build build-bench -j $(JOBS) --target kreditor_bench
	build-bench/kreditor_bench

# What CI checks after make test: the optimised program, its tools and the bench with
# warnings as errors, and the end-to-end tests run against that program (the unit tests
# ran in make test's sanitized build); and a clang build of the program with clang-tidy's
# checks (.clang-tidy) on each source in src/, and the two fuzz targets, run for a few
# seconds each.
ci-release: deps
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKREDITOR_WERROR=ON -DKREDITOR_TESTS=ON \
	      -DKREDITOR_UNIT_TESTS=OFF >/dev/null
	cmake --build build-release -j $(JOBS)
	cd build-release && ctest --output-on-failure -j $(TEST_JOBS)

ci-clang: deps
	cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DKREDITOR_WERROR=ON -DKREDITOR_TESTS=ON \
	      -DKREDITOR_TIDY=ON >/dev/null
	cmake --build build-clang -j $(JOBS) --target kreditor kreditor_fuzz_inputdecoder kreditor_fuzz_escp
	cd build-clang && ctest --output-on-failure -j $(TEST_JOBS) -R '^Fuzz\.'

# The random run for as long as asked: make fuzz FUZZ_SECONDS=3600 (FUZZ_SEED to repeat one).
FUZZ_SECONDS ?= 600
fuzz: build-test
	KREDITOR_FUZZ_SECONDS=$(FUZZ_SECONDS) $(if $(FUZZ_SEED),KREDITOR_FUZZ_SEED=$(FUZZ_SEED)) build-test/kreditor_tests --gtest_filter='RandomRun.FreshSeeds'

clean:
	rm -rf build build-test build-bench build-release build-clang
