# Front door of the build: every target first installs missing Debian packages.
PRESET ?= default
BUILD  := build/$(PRESET)
JOBS   ?= $(shell nproc)
# The folder of the standards' machine-readable texts (X.227, X.501, X.711, X.721, X.723,
# X.741, cmip-1997/), when it is not ../shared/standards beside the checkout: for example
# `make VX_STANDARDS_DIR=/srv/standards test`. The configured build keeps it.
VX_STANDARDS_DIR ?=
CONFIGURE := cmake --preset $(PRESET) $(if $(VX_STANDARDS_DIR),-DVX_STANDARDS_DIR=$(abspath $(VX_STANDARDS_DIR)))

# The programs the demonstration runs (scripts/demo), and those the README's operator
# sections use besides (vx_ac_test_app, vx_mdr_listing); `make demo` builds only these and
# the libraries they link.
DEMO_TARGETS := vx_mpa_demo vx_mdr vx_mdr_load vx_mis_standin vx_login vx_zuz vx_demo vx_nc_demo demo_asn1 vxjmi jmi_demo nc_parse \
                vx_3gpp_test_adapter vx_datad vx_datad_setup vx_filter_fmt vx_ac_test_app vx_mdr_listing

# The programs of the filter editor's demonstration (scripts/gui-demo).
GUI_DEMO_TARGETS := vx_mdr vx_mdr_load vx_mis_standin vx_login vx_demo demo_asn1 vx_apptk_demo

.PHONY: deps build demo gui-demo test bench clean

deps:
	@scripts/install-deps

# The build, the suite and each further check print their wall and CPU time (scripts/timed).
build: deps
	@$(CONFIGURE) >/dev/null
	@scripts/timed build cmake --build $(BUILD) -j $(JOBS)

demo: deps
	@$(CONFIGURE) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	@scripts/demo $(BUILD)

gui-demo: deps
	@$(CONFIGURE) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target $(GUI_DEMO_TARGETS)
	@scripts/gui-demo $(BUILD)

test: build
	@scripts/timed ctest ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600
	@scripts/test-extra $(BUILD)

bench: build
	@for b in $(BUILD)/bin/*_bench; do echo "== $$b"; $$b --benchmark_min_time=0.2; done

clean:
	rm -rf build
