#include "sync/StructuredStorage.h"

using platform::CompoundFile;

HRESULT StructuredStorage::Create(const WString& path)
{
    Close();
    std::unique_ptr<CompoundFile> file;
    const HRESULT hr = CompoundFile::Create(platform::ToUtf8(path), file);
    if (FAILED(hr))
        return Store(hr);
    Attach(std::move(file));
    return Store(S_OK);
}

HRESULT StructuredStorage::Open(const WString& path, DWORD mode)
{
    Close();
    std::unique_ptr<CompoundFile> file;
    std::string aside;
    const HRESULT hr = CompoundFile::Open(platform::ToUtf8(path), mode, file, &aside);
    if (FAILED(hr))
        return Store(hr);
    Attach(std::move(file));
    setAside_ = platform::ToUtf16(aside);
    return Store(S_OK);
}

HRESULT StructuredStorage::CreateSubStorage(WStringView name, BOOL push, DWORD mode)
{
    Storage* top = GetTop();
    if (!top)
        return Store(E_POINTER);
    const std::string narrow = platform::ToUtf8(name);
    Storage* existing = nullptr;
    if (!(mode & platform::STGM_CREATE) && SUCCEEDED(top->OpenStorage(narrow, existing)))
        return Store(platform::STG_E_FILEALREADYEXISTS);
    Storage* created = nullptr;
    const HRESULT hr = top->CreateStorage(narrow, created);
    if (SUCCEEDED(hr) && push)
        stack_.push_back(created);
    return Store(hr);
}

HRESULT StructuredStorage::OpenSubStorage(WStringView name, DWORD)
{
    Storage* top = GetTop();
    if (!top)
        return Store(E_POINTER);
    Storage* opened = nullptr;
    const HRESULT hr = top->OpenStorage(platform::ToUtf8(name), opened);
    if (SUCCEEDED(hr))
        stack_.push_back(opened);
    return Store(hr);
}

HRESULT StructuredStorage::CreateStream(Stream*& stream, WStringView name, DWORD mode)
{
    stream = nullptr;
    Storage* top = GetTop();
    if (!top)
        return Store(E_POINTER);
    const std::string narrow = platform::ToUtf8(name);
    Stream* existing = nullptr;
    if (!(mode & platform::STGM_CREATE) && SUCCEEDED(top->OpenStream(narrow, existing)))
        return Store(platform::STG_E_FILEALREADYEXISTS);
    return Store(top->CreateStream(narrow, stream));
}

HRESULT StructuredStorage::OpenStream(Stream*& stream, WStringView name, DWORD)
{
    stream = nullptr;
    Storage* top = GetTop();
    if (!top)
        return Store(E_POINTER);
    return Store(top->OpenStream(platform::ToUtf8(name), stream));
}

HRESULT StructuredStorage::DestroyElement(WStringView name)
{
    Storage* top = GetTop();
    if (!top)
        return Store(E_POINTER);
    // a storage on the stack must not go from under it
    for (Storage* open : stack_)
        if (open != top && platform::ToUtf16(open->Name()) == name)
            return Store(platform::STG_E_ACCESSDENIED);
    return Store(top->DestroyElement(platform::ToUtf8(name)));
}

void StructuredStorage::PopStorage()
{
    if (stack_.size() > 1)
        stack_.pop_back();
}

HRESULT StructuredStorage::Attach(std::unique_ptr<CompoundFile> file)
{
    Close();
    if (!file)
        return Store(E_POINTER);
    file_ = std::move(file);
    fileName_ = platform::ToUtf16(file_->Path());
    stack_.push_back(&file_->Root());
    return Store(S_OK);
}

std::unique_ptr<CompoundFile> StructuredStorage::DetachRoot()
{
    stack_.clear();
    fileName_.clear();
    return std::move(file_);
}

HRESULT StructuredStorage::Commit()
{
    if (!file_)
        return Store(E_POINTER);
    return Store(file_->Commit());
}

HRESULT StructuredStorage::SetAside()
{
    if (!file_)
        return Store(E_POINTER);
    std::string aside;
    const HRESULT hr = file_->SetAside(aside);
    if (SUCCEEDED(hr))
        setAside_ = platform::ToUtf16(aside);
    return Store(hr);
}

void StructuredStorage::Close()
{
    stack_.clear();
    file_.reset();
    fileName_.clear();
    setAside_.clear();
    result_ = S_OK;
}

StructuredStorage::Storage* StructuredStorage::GetAt(int index) const
{
    return index < 0 || static_cast<size_t>(index) >= stack_.size() ? nullptr : stack_[static_cast<size_t>(index)];
}

WString StructuredStorage::GetPath() const
{
    WString path;
    for (const Storage* storage : stack_)
        path += platform::ToUtf16(storage->Name()) + u"|";
    return path;
}

HRESULT CSyncStateFileStream::Read(void* buffer, uint32_t size, uint32_t& done)
{
    size_t moved = 0;
    const HRESULT hr = stream_.Read(buffer, size, moved);
    done = static_cast<uint32_t>(moved);
    return hr;
}

HRESULT CSyncStateFileStream::Write(const void* buffer, uint32_t size, uint32_t& done)
{
    size_t moved = 0;
    const HRESULT hr = stream_.Write(buffer, size, moved);
    done = static_cast<uint32_t>(moved);
    return hr;
}

uint64_t CSyncStateFileStream::Remaining() const
{
    return stream_.Position() < stream_.Size() ? stream_.Size() - stream_.Position() : 0;
}
