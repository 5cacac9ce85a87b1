# make run   installs what is missing, builds a release binary, makes the sample
#            photographs and starts the program in the samples folder
# make test  installs what is missing, builds and runs the whole test suite
# make bench runs the benchmarks, each beside its floor
# make package builds the Debian package eclipse_<version>_amd64.deb here
# make fuzz  builds the fuzz targets with clang and runs each for FUZZ_SECONDS
BUILD_DIR ?= build/test
CMAKE_FLAGS ?=
JOBS ?= 2

.PHONY: deps run test samples fuzz bench clean package

deps:
	@bash scripts/install-deps.sh

build/release/app/eclipse: deps FORCE
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DECLIPSE_TESTS=OFF
	cmake --build build/release -j $(JOBS)

samples: build/release/app/eclipse
	@test -f samples/eclipse-6000x4000.jpg -a -f samples/eclipse-small.bmp || build/release/tools/make_samples samples

run: build/release/app/eclipse samples
	cd samples && ../build/release/app/eclipse

test: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# Benchmarks against their floors (a release build; makes its own photographs).
bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DECLIPSE_TESTS=OFF -DECLIPSE_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	build/bench/bench/eclipse_bench

# The Debian package, built in release mode with CPack.
package:
	@bash scripts/install-deps.sh dpkg-dev
	cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DECLIPSE_TESTS=OFF
	cmake --build build/package -j $(JOBS)
	cd build/package && cpack -G DEB
	cp build/package/eclipse_*_amd64.deb .

# Fuzzes each target for FUZZ_SECONDS seconds (default 60).
fuzz:
	FUZZ_SECONDS=$(or $(FUZZ_SECONDS),60) bash scripts/fuzz.sh

clean:
	rm -rf build

FORCE:
