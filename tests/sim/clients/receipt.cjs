// Builds the receipts of the printing tests with a real ESC/POS encoder and
// writes their bytes to a file:  node receipt.cjs <kind> <output file>
//   kind "full": text styles, Chinese, an image, two barcodes, a QR code, a cut.
'use strict';
const fs = require('fs');
const ReceiptPrinterEncoder = require('@point-of-sale/receipt-printer-encoder');

const [kind, output] = process.argv.slice(2);
if (kind !== 'full' || !output) {
  console.error('usage: node receipt.cjs full <output file>');
  process.exit(2);
}

// 64 x 64 dots: a black frame around a black square, white between.
function picture() {
  const size = 64;
  const data = new Uint8ClampedArray(size * size * 4).fill(255);
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const frame = x < 6 || y < 6 || x >= size - 6 || y >= size - 6;
      const square = x >= 20 && x < 44 && y >= 20 && y < 44;
      if (frame || square) {
        const i = (y * size + x) * 4;
        data[i] = data[i + 1] = data[i + 2] = 0;
      }
    }
  }
  return {data, width: size, height: size};
}

// The encoder has no Chinese code page: the text goes in as GB18030 bytes
// between FS & and FS . (Chinese character mode), as kiosk software does it.
// 欢迎光临 in GB18030:
const welcome = [0xBB, 0xB6, 0xD3, 0xAD, 0xB9, 0xE2, 0xC1, 0xD9];

const encoder = new ReceiptPrinterEncoder({language: 'esc-pos', printerModel: 'epson-tm-t20iii', imageMode: 'raster'});
const bytes = encoder
    .initialize()
    .codepage('cp437')
    .align('center')
    .size(2, 2).line('KIOSK CAFE').size(1, 1)
    .line('Order 4711')
    .align('left')
    .line('Coffee large        3.50')
    .bold(true).line('TOTAL EUR           7.00').bold(false)
    .underline(true).line('Thank you').underline(false)
    .raw([0x1C, 0x26, ...welcome, 0x1C, 0x2E]).newline()
    .newline()
    .align('center')
    .image(picture(), 64, 64, 'threshold')
    .newline()
    .barcode('4006381333931', 'ean13', 60)
    .newline()
    .barcode('VELTAR-42', 'code128', 60)
    .newline()
    .qrcode('https://example.com/veltar/4711', {model: 2, size: 6, errorlevel: 'm'})
    .newline()
    .cut()
    .encode();
fs.writeFileSync(output, Buffer.from(bytes));
