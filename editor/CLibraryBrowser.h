#pragma once

class CLibraryBrowser;
