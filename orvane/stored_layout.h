#pragma once
// Stored settings that a .ui file cannot give a widget directly; the forms
// carry them as dynamic properties, applied once after setupUi:
//   tabVisible=false on a page of a QTabWidget   hides the page's tab
//   initialSizes="563,150" on a QSplitter         the sizes of its parts
//   columnWidths="0,210,..." on a QTreeWidget     the column widths (0 hides one)

class QWidget;

void ApplyStoredLayout(QWidget* form);
