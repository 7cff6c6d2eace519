"""python3 -m norvane: the version, the platform and the devices present."""

import sys

import norvane


def main():
    print(f"norvane {norvane.__version__}")
    print(f"platform: {norvane.platform}"
          + (" (simulated devices)" if norvane.simulated else ""))
    print(f"python: {sys.version.split()[0]}")
    devices = norvane.list()
    print(f"devices present: {len(devices)}")
    for k, d in enumerate(devices):
        told = []
        if d.vendor_id is not None:
            told.append(f"vendor 0x{d.vendor_id:04x}, product 0x{d.product_id:04x}")
        if d.serial:
            told.append(f"serial {d.serial}")
        print(f"  {k}: {d.path}" + (f" ({'; '.join(told)})" if told else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
